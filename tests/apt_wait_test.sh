#!/usr/bin/env bash
# tools/apt-wait against lock files of the test's own, held the way apt and
# dpkg hold theirs (fcntl), with a stand-in apt-get that notes each call; and
# tools/deps' lean sets, which ask apt for nothing when all is installed.
#   apt_wait_test.sh SOURCE_DIR
# shellcheck disable=SC2016,SC2034,SC2317  # conditions are evaluated by check()
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
holders=()
trap 'kill "${holders[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir "$work/bin"
# The stand-in: notes its arguments; APT_SCRIPT names a file whose first line
# says what this call does ("ok", "lock", "fail"), and is then removed.
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$APT_CALLS"
what="$(head -n 1 "$APT_SCRIPT" 2>/dev/null || echo ok)"
sed -i 1d "$APT_SCRIPT" 2>/dev/null || true
case "$what" in
  lock) echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (init)" >&2; exit 100 ;;
  fail) echo "E: Unable to locate package no-such-package" >&2; exit 100 ;;
esac
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
touch "$work/lock-a" "$work/lock-b"
export PATH="$work/bin:$PATH" VENUE_APT_LOCKS="$work/lock-a:$work/lock-b" APT_CALLS="$work/calls" APT_SCRIPT="$work/script"

# Holds LOCK for SECONDS with fcntl (F_SETLK), as apt does; returns once held.
hold() {
  python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "r+")
fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
time.sleep(float(sys.argv[2]))' "$1" "$2" >"$work/held" &
  holders+=($!)
  until [ -s "$work/held" ]; do sleep 0.05; done
  rm -f "$work/held"
}

fail=0
# Conditions are written in single quotes and evaluated here, after the run.
check() {  # NAME CONDITION
  if ! eval "$2"; then echo "FAIL: $1"; echo "${out//$'\n'/$'\n'  }"; fail=1; fi
}
run() {  # runs tools/apt-wait; leaves $status, $out (stderr) and $calls
  : >"$APT_CALLS"
  status=0
  out="$(bash "$source_dir/tools/apt-wait" "$@" 2>&1)" || status=$?
  calls="$(cat "$APT_CALLS")"
}
count() { grep -c -- "$1" <<<"$2" || true; }

# Nothing held: apt-get runs at once, with apt's own wait for the rest of the limit.
VENUE_APT_LOCK_WAIT=600 run install -y foo
check "free: runs once" '[ "$status" -eq 0 ] && [ "$(count . "$calls")" -eq 1 ]'
check "free: apt waits too" 'grep -qE -- "^-o DPkg::Lock::Timeout=(600|599) install -y foo$" <<<"$calls"'
check "free: says nothing" '[ -z "$out" ]'

# Held, then let go: one line says what it waits for, then apt-get runs.
hold "$work/lock-b" 2
VENUE_APT_LOCK_WAIT=120 run update -qq
check "held: runs after the wait" '[ "$status" -eq 0 ] && [ "$(count update "$calls")" -eq 1 ]'
check "held: says so once" '[ "$(count "waits for it" "$out")" -eq 1 ]'
check "held: names lock and holder" 'grep -qF "$work/lock-b is held by python3 (process ${holders[-1]})" <<<"$out"'

# Held past the limit: one clear line, and apt-get never runs.
hold "$work/lock-a" 60
VENUE_APT_LOCK_WAIT=2 run install -y foo
check "too long: fails" '[ "$status" -ne 0 ]'
check "too long: apt-get not run" '[ -z "$calls" ]'
check "too long: says why" 'grep -qF "gave up after 2 s: $work/lock-a is held by python3" <<<"$out"'
kill "${holders[-1]}"
wait "${holders[-1]}" 2>/dev/null || true

# Taken by another between the look and apt's locking: tried again.
printf 'lock\nok\n' >"$APT_SCRIPT"
VENUE_APT_LOCK_WAIT=60 run install -y foo
check "race: tried again" '[ "$status" -eq 0 ] && [ "$(count install "$calls")" -eq 2 ]'
check "race: apt's lock error not shown" '[ "$(count "Could not get lock" "$out")" -eq 0 ]'

# Any other failure is apt's own: shown, its status kept, not tried again.
printf 'fail\n' >"$APT_SCRIPT"
VENUE_APT_LOCK_WAIT=60 run install -y no-such-package
check "failure: status kept" '[ "$status" -eq 100 ] && [ "$(count install "$calls")" -eq 1 ]'
check "failure: apt's words shown" 'grep -qF "Unable to locate package no-such-package" <<<"$out"'

# tools/deps --demo and --quick on a machine that has their packages (this
# one built the tests) ask the package lists for nothing, so they start
# offline; one missing package is installed alone, without its recommends.
for set in demo quick; do
  : >"$APT_CALLS"
  out="$(bash "$source_dir/tools/deps" --$set 2>&1)" || { echo "FAIL: deps --$set: $out"; fail=1; }
  calls="$(cat "$APT_CALLS")"
  check "deps --$set: nothing asked" '[ -z "$calls" ]'
done
: >"$APT_CALLS"
bash "$source_dir/tools/deps" --demo venue-register-no-such-package >/dev/null 2>&1 || true
calls="$(cat "$APT_CALLS")"
check "deps --demo: the missing one alone" \
  'grep -q "update -qq$" <<<"$calls" && grep -q "install -y -qq --no-install-recommends venue-register-no-such-package$" <<<"$calls"'

[ "$fail" -eq 0 ] && echo "apt-wait ok"
exit "$fail"
