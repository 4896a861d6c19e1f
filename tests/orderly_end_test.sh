#!/usr/bin/env bash
# The real program, ended from outside while the registration server holds
# its answer: SIGTERM (a logout), SIGHUP (a closed terminal), SIGINT, SIGQUIT
# (Ctrl+\), and the X server going away, also with stderr a pipe whose
# reader has gone (`| tee` ended by Ctrl+C, a dropped ssh). Each time the
# issued file must be stored, the log (and a live stderr) must say so, no
# temporary may be left, and a signal must still end the program as that
# signal. Idle, a signal ends it at once.
#
# Then the same while the window holds an answer that neither its file nor
# the recovery folder took: a signal keeps it in the last-resort folder
# before the program ends, or, where nothing can take it, is called off, and
# a second signal ends the program saying the answer is lost; the X server
# going away keeps it too. The program's own signal state (nothing blocked,
# SIGPIPE not ignored) is what every program it starts inherits.
#
# Runs in network and mount namespaces of its own (root), where the
# program's built-in demo address 127.0.0.1:8765 is free whatever runs on
# the machine, and /var/tmp is the test's own.
#   orderly_end_test.sh PROGRAM DEMO_SERVER
# By hand: SIGNALS="TERM" runs fewer signal rows, KEEP_WORK=1 keeps the folder.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root for a network namespace of its own"; exit 77; }
  command -v xdotool >/dev/null || { echo "needs xdotool"; exit 77; }
  exec unshare --net --mount "$0" --inside "$@"
fi
program="$2"
demo_server="$3"
ip link set lo up
mount --make-rprivate /
mount -t tmpfs tmpfs /var/tmp
last_resort="/var/tmp/venue-register-$(id -u)"

work="$(mktemp -d /tmp/orderly-end.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/home"
ulimit -c 0  # SIGQUIT's core is not wanted here
# A development build logs beside itself: a copy keeps the log in the test's folder.
cp "$program" "$work/bin/venue-register"
failures=0
fail() { echo "FAIL ($case): $*"; failures=$((failures + 1)); }

wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}

start_display() {
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  local number=""
  read -r -t 10 number <&"$fd" || true
  exec {fd}<&-
  [ -n "$number" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$number"
}

start_server() {
  python3 "$demo_server" --delay 3 --host 127.0.0.1 8765 >"$work/server.out" 2>"$work/server.err" &
  server=$!
  pids+=("$server")
  wait_for 10 grep -q "listening" "$work/server.out"
}

start_program() {
  run="${run_in:-$work/run-$case}"
  mkdir -p "$run"
  (cd "$run" && HOME="$work/home" XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb no_proxy=127.0.0.1 \
     exec ${runner:-} "$work/bin/venue-register" 2>"${stderr_to:-$work/program-$case.err}") &
  program_pid=$!
  pids+=("$program_pid")
  window="$(xdotool search --sync --onlyvisible --classname venue-register | head -n 1)"
}

# The window's layout: the centre of each box and button.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.2; }
type_into() { click "$1" "$2"; xdotool type --delay 20 "$3"; }

ask_for_the_file() {  # [CODE]: one the server refuses, instead of its own
  type_into 286 37 A1
  type_into 286 89 No4
  type_into 286 139 13800000000
  click 554 149  # 获取验证码
  wait_for 15 grep -q "^code " "$work/server.out" || { fail "no code was issued"; return 1; }
  local code
  code="${1:-$(grep "^code " "$work/server.out" | tail -n 1 | cut -d' ' -f2)}"
  sleep 0.5  # the code request's handler ends
  type_into 286 193 "$code"
  click 554 72  # 获取注册文件
  # The server has the registration request and thinks: the file is in flight.
  wait_for 10 bash -c "[ \"\$(grep -c 'request received' '$work/server.err')\" -ge 2 ]" ||
    { fail "the registration request never reached the server"; return 1; }
  sleep 0.5
}

check_stored() {
  local file="$run/注册文件/No4.dat"
  [ -s "$file" ] || { fail "no registration file"; return; }
  grep -q '"EC":0' "$file" || fail "the file does not hold the answer"
  if ls -A "$run/注册文件" | grep -q '^\.tmp-'; then fail "a temporary was left"; fi
  if [ -z "${stderr_to:-}" ]; then
    grep -q "registration file stored: .*/注册文件/No4.dat" "$work/program-$case.err" ||
      fail "stderr does not name the stored file"
  fi
  local log
  log="$work/bin/$(date +%F).txt"
  LC_ALL=C grep -a -q "registration file stored: .*No4\.dat" "$log" 2>/dev/null || fail "the day's log does not name the stored file"
}

expect_status() {  # expect_status WANTED DESCRIPTION
  local status=0
  wait "$program_pid" || status=$?
  [ "$status" -eq "$1" ] || fail "ended with status $status, not $1 ($2)"
}

for signal in ${SIGNALS:-TERM HUP INT QUIT}; do
  case="SIG$signal during the request"
  start_display; start_server; start_program
  if ask_for_the_file; then
    started=$SECONDS
    kill -s "$signal" "$program_pid"
    expect_status $((128 + $(kill -l "$signal"))) "killed by SIG$signal"
    ((SECONDS - started >= 1)) || fail "ended before the answer came"
    check_stored
  fi
  kill "$server" "$xvfb" 2>/dev/null || true
  wait "$server" "$xvfb" 2>/dev/null || true
  rm -f "$work/server.out" "$work/server.err" "$work/bin/"*.txt
  echo "ok: $case"
done

case="the X server gone during the request"
start_display; start_server; start_program
if ask_for_the_file; then
  kill -KILL "$xvfb"
  expect_status 1 "Qt's exit on a broken display connection"
  check_stored
fi
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
echo "ok: $case"

case="the X server gone during a refused request"
start_display; start_server; start_program
if ask_for_the_file 000000; then
  kill -KILL "$xvfb"
  expect_status 1 "Qt's exit on a broken display connection"
  if ls -A "$run/注册文件" | grep -q '^\.tmp-'; then fail "the request's temporary was left"; fi
fi
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
rm -f "$work/server.out" "$work/server.err"
echo "ok: $case"

# stderr a pipe whose reader is gone by the time the program writes to it:
# the write fails, and nothing else changes.
for ending in INT display; do
  case="$ending during the request, stderr a dead pipe"
  start_display; start_server
  mkfifo "$work/pipe"
  cat "$work/pipe" >/dev/null &
  reader=$!
  stderr_to="$work/pipe" start_program
  if ask_for_the_file; then
    kill -KILL "$reader"
    wait "$reader" 2>/dev/null || true
    if [ "$ending" = INT ]; then
      kill -s INT "$program_pid"
      expect_status 130 "killed by SIGINT"
    else
      kill -KILL "$xvfb"
      expect_status 1 "Qt's exit on a broken display connection"
    fi
    stderr_to="$work/pipe" check_stored
  fi
  kill "$server" "$xvfb" 2>/dev/null || true
  wait "$server" "$xvfb" 2>/dev/null || true
  rm -f "$work/server.out" "$work/server.err" "$work/bin/"*.txt "$work/pipe"
  echo "ok: $case"
done

case="SIGTERM during a code request"
start_display; start_server; start_program
type_into 286 37 A1
type_into 286 89 No4
type_into 286 139 13800000000
click 554 149  # 获取验证码: the server thinks 3 s
if wait_for 10 grep -q "request received" "$work/server.err"; then
  started=$SECONDS
  kill -s TERM "$program_pid"
  expect_status $((128 + 15)) "killed by SIGTERM"
  ((SECONDS - started <= 2)) || fail "a code request, with nothing to keep, held the end for $((SECONDS - started)) s"
else
  fail "the code request never reached the server"
fi
kill "$server" "$xvfb" 2>/dev/null || true
wait "$server" "$xvfb" 2>/dev/null || true
rm -f "$work/server.out" "$work/server.err"
echo "ok: $case"

# The window holds the answer: its file's name became a folder while the
# server thought, and the state folder is a file.
hold_the_answer() {
  touch "$work/state"
  if ask_for_the_file; then
    mkdir -p "$run/注册文件/No4.dat"
    wait_for 10 grep -q "it is held by the window" "$work/program-$case.err" ||
      { fail "the window does not hold the answer"; return 1; }
  else
    return 1
  fi
}
check_last_resort() {
  local kept
  kept="$(ls "$last_resort"/No4-*.dat 2>/dev/null | head -n 1 || true)"
  [ -n "$kept" ] || { fail "the held answer is not in $last_resort"; return; }
  grep -q '"EC":0' "$kept" || fail "the last-resort copy does not hold the answer"
  [ "$(stat -c %a "$kept")" = 600 ] || fail "the last-resort copy is readable by others"
  grep -Eq "(held by the window|which no file had taken yet), was kept as the program was asked to end: $kept" \
    "$work/program-$case.err" || fail "stderr does not say where the held answer went"
}
finish_case() {
  kill "$server" "$xvfb" 2>/dev/null || true
  wait "$server" "$xvfb" 2>/dev/null || true
  rm -rf "$work/server.out" "$work/server.err" "$work/state" "$last_resort"
  echo "ok: $case"
}

# An answer that neither its file nor the recovery folder takes, with the
# ending already on its way: it goes to the last-resort folder whoever holds
# it at that moment (the request's thread, or the window taking it up). On
# one processor, where the thread that lets go may run on before the window
# has it; and with the display gone, where the ending runs on the window's
# thread.
for ending in "TERM on one processor" display; do
  case="$ending during a request whose answer only the last resort takes"
  [ "$ending" = display ] || runner="taskset -c 0"
  start_display; start_server; start_program
  touch "$work/state"
  if ask_for_the_file; then
    mkdir -p "$run/注册文件/No4.dat"
    if [ "$ending" = display ]; then
      kill -KILL "$xvfb"
      expect_status 1 "Qt's exit on a broken display connection"
    else
      kill -s TERM "$program_pid"
      expect_status 143 "killed by SIGTERM"
    fi
    check_last_resort
    if grep -q "it is held by the window$" "$work/program-$case.err"; then
      fail "the log says the window holds an answer it was never given"
    fi
  fi
  runner=""
  finish_case
done

# A flood of signals while the server thinks (a watchdog's kill loop):
# the handler never blocks, the file is stored, the signal ends the program.
case="a flood of SIGTERM during the request"
start_display; start_server; start_program
if ask_for_the_file; then
  timeout 5 bash -c "while kill -TERM $program_pid 2>/dev/null; do :; done" || true
  # A program that hangs in its handler never ends by itself.
  if ! wait_for 60 bash -c "! kill -0 $program_pid 2>/dev/null || grep -q '^State:.*Z' /proc/$program_pid/status"; then
    fail "the program hangs after the flood"
    kill -KILL "$program_pid" 2>/dev/null || true
  fi
  expect_status 143 "killed by SIGTERM"
  check_stored
fi
finish_case

# The stick stalls while the file is made ready (a FUSE stick that hangs),
# and a signal comes meanwhile: nothing is sent, so the code stays unused,
# and nothing is left on the stick.
case="SIGTERM while the file is made ready on a stalled stick"
if command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && command -v losetup >/dev/null; then
  truncate -s 40M "$work/stick.img"
  mkfs.exfat "$work/stick.img" >/dev/null
  loop="$(losetup -f --show "$work/stick.img")"
  mkdir -p "$work/stick"
  mount.exfat-fuse "$loop" "$work/stick" >/dev/null 2>&1
  stick_daemon="$(pgrep -f "mount.exfat-fuse $loop" | head -n 1)"
  start_display; start_server
  mkdir -p "$work/stick/run"
  run_in="$work/stick/run" start_program
  type_into 286 37 A1
  type_into 286 89 No4
  type_into 286 139 13800000000
  click 554 149  # 获取验证码
  if wait_for 15 grep -q "^code " "$work/server.out"; then
    sleep 0.5
    type_into 286 193 "$(grep "^code " "$work/server.out" | tail -n 1 | cut -d' ' -f2)"
    kill -STOP "$stick_daemon"
    click 554 72  # 获取注册文件: the request's thread waits on the stick
    sleep 1
    kill -s TERM "$program_pid"
    sleep 2
    kill -CONT "$stick_daemon"
    expect_status 143 "killed by SIGTERM"
    [ "$(grep -c 'request received' "$work/server.err")" -eq 1 ] || fail "the registration request was sent after the signal"
    if ls -A "$work/stick/run/注册文件" 2>/dev/null | grep -q '^\.tmp-'; then fail "a temporary was left on the stick"; fi
  else
    fail "no code was issued"
  fi
  finish_case
  umount "$work/stick" || true
  losetup -d "$loop" || true
else
  echo "skipped: $case (needs exfatprogs and exfat-fuse)"
fi

# Two operators store into one folder at once, the second through a mount
# that keeps its locks to itself (bindfs, as a share would): neither's
# clean-up takes the other's live temporary, so both files are stored and
# nothing goes to the recovery folder.
case="two operators on one folder, one through a share without locks"
if command -v bindfs >/dev/null; then
  shared="$work/shared-folder"
  mkdir -p "$shared" "$work/share-view"
  bindfs "$shared" "$work/share-view"
  start_server
  declare -A display_of window_of pid_of
  for operator in No4 No5; do
    start_display
    if [ "$operator" = No4 ]; then run_in="$shared" start_program; else run_in="$work/share-view" start_program; fi
    display_of[$operator]="$DISPLAY"; window_of[$operator]="$window"; pid_of[$operator]="$program_pid"
  done
  mobile() { [ "$1" = No4 ] && echo 13800000000 || echo 13900000000; }
  for operator in No4 No5; do
    DISPLAY="${display_of[$operator]}" window="${window_of[$operator]}"
    type_into 286 37 A1
    type_into 286 89 "$operator"
    type_into 286 139 "$(mobile "$operator")"
    click 554 149  # 获取验证码
  done
  if wait_for 20 bash -c "[ \"\$(grep -c '^code ' '$work/server.out')\" -ge 2 ]"; then
    sleep 0.5
    for operator in No4 No5; do
      DISPLAY="${display_of[$operator]}" window="${window_of[$operator]}"
      type_into 286 193 "$(grep "^code .* for mobile $(mobile "$operator")" "$work/server.out" | tail -n 1 | cut -d' ' -f2)"
    done
    for operator in No4 No5; do  # both asked within the same second, the server thinking 3 s
      DISPLAY="${display_of[$operator]}" window="${window_of[$operator]}" click 554 72
    done
    wait_for 30 bash -c "[ -s '$shared/注册文件/No4.dat' ] && [ -s '$shared/注册文件/No5.dat' ]" ||
      fail "not both files were stored: $(ls -A "$shared/注册文件" 2>/dev/null | tr '\n' ' ')"
    sleep 1
    if ls -A "$shared/注册文件" | grep -q '^\.tmp-'; then fail "a temporary was left"; fi
    if [ -n "$(ls -A "$work/state/venue-register" 2>/dev/null)" ]; then
      fail "an answer went to the recovery folder: $(ls -A "$work/state/venue-register")"
    fi
  else
    fail "no codes were issued"
  fi
  for operator in No4 No5; do
    program_pid="${pid_of[$operator]}"
    kill -s TERM "$program_pid"
    expect_status 143 "killed by SIGTERM"
  done
  umount "$work/share-view" || true
  kill "$server" 2>/dev/null || true
  pkill -P $$ Xvfb 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work/server.out" "$work/server.err" "$work/state"
  echo "ok: $case"
else
  echo "skipped: $case (needs bindfs)"
fi

case="SIGTERM while the window holds the answer"
start_display; start_server; start_program
if hold_the_answer; then
  kill -s TERM "$program_pid"
  expect_status 143 "killed by SIGTERM"
  check_last_resort
fi
finish_case

case="the X server gone while the window holds the answer"
start_display; start_server; start_program
if hold_the_answer; then
  kill -KILL "$xvfb"
  expect_status 1 "Qt's exit on a broken display connection"
  check_last_resort
fi
finish_case

case="SIGTERM while the answer is held and nowhere can take it"
touch "$last_resort"
start_display; start_server; start_program
if hold_the_answer; then
  kill -s TERM "$program_pid"
  if wait_for 10 grep -q "^venue-register: not ending: the server's answer for venue No4 " "$work/program-$case.err"; then
    sleep 1
    kill -0 "$program_pid" 2>/dev/null || fail "a first SIGTERM ended the program with the answer nowhere"
  else
    fail "the called-off ending was not said"
  fi
  kill -s TERM "$program_pid"
  expect_status 143 "killed by a second SIGTERM"
  grep -q "the server's answer for venue No4 ([0-9]* bytes) is lost" "$work/program-$case.err" ||
    fail "the end does not say the answer was lost"
fi
finish_case

# A session manager's SIGTERM then SIGHUP at once: the second, sent while
# the first ending is still trying, is heard and ends the program.
case="SIGTERM and SIGHUP at once while the answer is held and nowhere can take it"
touch "$last_resort"
start_display; start_server; start_program
if hold_the_answer; then
  kill -s TERM "$program_pid"
  kill -s HUP "$program_pid"
  if ! wait_for 30 bash -c "! kill -0 $program_pid 2>/dev/null || grep -q '^State:.*Z' /proc/$program_pid/status"; then
    fail "the second signal was not heard"
    kill -KILL "$program_pid" 2>/dev/null || true
  fi
  expect_status 129 "killed by the second signal, SIGHUP"
  grep -q "the server's answer for venue No4 ([0-9]* bytes) is lost" "$work/program-$case.err" ||
    fail "the end does not say the answer was lost"
fi
finish_case

case="SIGTERM while idle"
start_display; start_program
# What every program it starts (the session bus Qt launches) inherits.
status_of="/proc/$program_pid/status"
grep -q "^SigBlk:[[:space:]]*0*$" "$status_of" || fail "signals are blocked: $(grep SigBlk "$status_of")"
(( (0x$(sed -n 's/^SigIgn:[[:space:]]*//p' "$status_of") & (1 << 12)) == 0 )) || fail "SIGPIPE is ignored"
started=$SECONDS
kill -s TERM "$program_pid"
expect_status $((128 + 15)) "killed by SIGTERM"
((SECONDS - started <= 2)) || fail "an idle program took $((SECONDS - started)) s to end"
echo "ok: $case"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "every ending kept the issued file"
