#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix, as an operator uses it:
# the setup's pages install the program, its uninstaller, a Start-menu
# shortcut that starts it in Documents, and the installed-apps entry; the
# program, started from the setup's last page and again in its own folder (as
# Explorer starts it), stores its registration files in Documents\注册文件
# and its log in %LOCALAPPDATA%\venue-register; /S uninstalls all of the
# program and none of the operator's files. With OLDER_SETUP (an installer of
# an earlier version), that one is installed first (/S) and SETUP upgrades it.
# PROBE is tests/support/installer_probe_win.cpp built: what the test does
# inside Wine (a reader holding a file, the installed-apps entry's commands
# run as Windows runs them, the clipboard read).
# Run in an X server (xvfb-run).
#   bash windows_installer_test.sh SETUP.exe WINE_PREFIX_TEMPLATE DEMO_SERVER PROBE.exe [OLDER_SETUP.exe]
#
# What Wine cannot show here: Windows' own Apps & Features starting the
# registered commands (the probe starts them as it does, with CreateProcessW);
# the Documents folder redirected to a real network share (the registry names
# an absent drive instead); a proxy configuration script on a real network
# (a loopback server that never answers stands in).
set -euo pipefail
setup="$(realpath "$1")" template="$2" server="$3" probe_exe="$(realpath "$4")" older="${5:+$(realpath "$5")}"
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(mktemp -d)"
server_pid=""
program_pid=""
silent_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$silent_pid" ] || kill "$silent_pid" 2>/dev/null || true
  WINEPREFIX="$dir/wine" wineserver -k 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "windows_installer_test: $*" >&2; exit 1; }

# A fresh prefix, copied from the one the build made (a new one takes 15 s).
cp -a "$template" "$dir/wine"
export VENUE_WINEPREFIX="$dir/wine"
run() { bash "$root/tools/wine-run" "$@"; }
probe() { run "$probe_exe" "$@"; }
settle() { WINEPREFIX="$dir/wine" wineserver -w; }
user="$dir/wine/drive_c/users/$(id -un)"
programs="$user/AppData/Local/Programs/venue-register"
menu="$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\venue-register'

# Wine links Documents to the home of the prefix it copied: a folder of this
# prefix's own instead.
for folder in Documents Desktop; do
  rm -f "$user/$folder"
  mkdir -p "$user/$folder"
done

version_of_installed() { run reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $NF}'; }

run "${older:-$setup}" /S
settle
first_version="$(version_of_installed)"
[ -n "$first_version" ] || fail "no installed-apps entry after the first install"
# The operator's files, made with the version installed first.
documents="$user/Documents"
mkdir -p "$documents/注册文件" "$user/AppData/Local/venue-register"
echo earlier >"$documents/注册文件/Earlier.dat"
echo kept >"$user/AppData/Local/venue-register/Earlier-20260101-000000.dat"

# The demo build asks 127.0.0.1:8765, which another test run on this machine
# may hold for a while: the port is waited for, at most two minutes.
for _ in $(seq 60); do
  python3 "$server" 8765 >"$dir/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do grep -q '^listening on' "$dir/server.log" && break; kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  grep -q '^listening on' "$dir/server.log" && break
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  grep -q 'Address already in use' "$dir/server.log" || fail "the demo server did not start: $(cat "$dir/server.log")"
  sleep 2
done
[ -n "$server_pid" ] || fail "the demo server's port 8765 stayed taken: $(cat "$dir/server.log")"

# The program's window, found once it shows, filled in and clicked where the
# operator would, relative to the window: a code from the demo server, then
# the registration file for VENUE.
register() {
  local venue="$1" mobile="$2" window code
  window="$(timeout 60 xdotool search --sync --limit 1 --name '^场所注册$' 2>/dev/null | head -n 1)"
  [ -n "$window" ] || fail "the installed program shows no window"
  sleep 2
  click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
  click 280 37 && xdotool type --delay 50 "1096271622"  # no key runtime here: the ID typed
  click 280 89 && xdotool type --delay 50 "$venue"
  click 280 139 && xdotool type --delay 50 "$mobile"
  click 554 149
  # Up to 30 s: each request may first wait out the proxy lookup's 10 s.
  for _ in $(seq 150); do grep -q "^code .* for mobile $mobile\$" "$dir/server.log" && break; sleep 0.2; done
  code="$(sed -n "s/^code \([0-9]*\) for mobile $mobile\$/\1/p" "$dir/server.log" | tail -n 1)"
  [ -n "$code" ] || { import -window root "$dir/screen.png" 2>/dev/null || true; fail "no code was asked for: $(cat "$dir/server.log")"; }
  click 280 193 && xdotool type --delay 50 "$code"
  click 554 72
  for _ in $(seq 150); do [ -f "$documents/注册文件/$venue.dat" ] && break; sleep 0.2; done
  [ -s "$documents/注册文件/$venue.dat" ] || fail "no registration file for $venue in Documents\\注册文件"
  # Done with it, once its log has the line: the program ends with everything else in the prefix.
  sleep 2
  WINEPREFIX="$dir/wine" wineserver -k 2>/dev/null || true
  settle
}

# The upgrade (or a reinstall over the same version) as an operator makes
# it, with the setup's pages: Install, then Finish with "Run" ticked, as it
# is by default. That run starts the program in Documents.
run "$setup" &
setup_pid=$!
setup_window="$(timeout 60 xdotool search --sync --limit 1 --name 'Setup|安装' 2>/dev/null | head -n 1)"
[ -n "$setup_window" ] || fail "the setup shows no window"
# Keys as the operator types them (XTEST), into the setup's window once a click has focused it.
press_return() {
  sleep 1
  xdotool mousemove --window "$setup_window" 20 20 click 1
  sleep 0.3
  xdotool key Return
}
press_return  # the folder page: Install
# Installed once the installed-apps entry names this version; the last page follows.
for _ in $(seq 120); do
  if [ -n "$older" ]; then [ "$(version_of_installed)" != "$first_version" ] && break
  else sleep 5; break; fi
  sleep 0.5
done
sleep 2
press_return  # the last page: Finish, with "Run" ticked
for _ in $(seq 60); do kill -0 "$setup_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$setup_pid" 2>/dev/null; then
  import -window root "$dir/screen.png" 2>/dev/null || true
  fail "the setup did not finish through its pages"
fi
register Demo1 13800000000
[ ! -e "$programs/注册文件" ] || fail "the program run from the setup's last page stored into its install folder"

[ -f "$programs/venue-register.exe" ] || fail "no program in $programs"
[ -f "$programs/uninstall.exe" ] || fail "no uninstaller in $programs"
[ "$(find "$menu" -maxdepth 1 -name '场所注册*.lnk' | wc -l)" -eq 1 ] || fail "not exactly one Start-menu shortcut in $menu"
shortcut="$(find "$menu" -maxdepth 1 -name '场所注册*.lnk' | head -n 1)"
# The shortcut's working folder, as Windows stores it (UTF-16).
strings -el "$shortcut" | grep -q 'Documents$' || fail "the shortcut does not start in Documents"
entry="$(run reg query "$key" 2>/dev/null | tr -d '\r')"
for value in DisplayName DisplayVersion Publisher DisplayIcon UninstallString QuietUninstallString; do
  grep -q "$value" <<<"$entry" || fail "the installed-apps entry has no $value: $entry"
done
grep -q 'venue-register.exe,0' <<<"$entry" || fail "DisplayIcon does not name the program"
if [ -n "$older" ]; then
  [ "$(version_of_installed)" != "$first_version" ] || fail "the upgrade left the installed version at $first_version"
fi
[ -f "$documents/注册文件/Earlier.dat" ] || fail "an upgrade removed a registration file"
[ -f "$user/AppData/Local/venue-register/Earlier-20260101-000000.dat" ] || fail "an upgrade removed a recovery copy"

# Started in its own folder, as Explorer starts it: it works in Documents.
# Meanwhile the user's proxy setting names a configuration script whose
# server takes the connection and never answers: each request goes without
# it after the lookup's limit, and the log gives that limit, 10 s.
exec {silent}< <(exec python3 "$root/tests/support/silent_server.py")
silent_pid=$!
read -r silent_port <&"$silent"
connections='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
# Internet Options' record: version, a change counter, the flags (4: a
# configuration script), the proxy and the bypass list (none), the script's URL.
record="$(python3 -c 'import struct, sys; url = sys.argv[1].encode()
print((struct.pack("<5I", 0x46, 1, 4, 0, 0) + struct.pack("<I", len(url)) + url + bytes(32)).hex())' \
  "http://127.0.0.1:$silent_port/proxy.pac")"
run reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /d "$record" /f >/dev/null 2>&1
(cd "$programs" && exec bash "$root/tools/wine-run" venue-register.exe) &
program_pid=$!
disown "$program_pid"  # ended with the prefix's other processes, without a word from bash
register Demo2 13900000000
program_pid=""
run reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
kill "$silent_pid" 2>/dev/null || true
silent_pid=""
grep -q 'the proxy configuration script or automatic detection gave no answer within 10 s; the request goes as without it' \
  "$user/AppData/Local/venue-register/"20*.txt ||
  fail "the log does not give the proxy lookup's limit of 10 s: $(grep -h proxy "$user/AppData/Local/venue-register/"20*.txt)"
[ ! -e "$programs/注册文件" ] || fail "the program started in its own folder stored into it"
# Documents out of reach (a roaming profile's share offline): started in its
# own folder, the program stores nothing among its files and refuses before
# asking the server, saying why.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
documents_value="$(run reg query "$shell_folders" /v Personal 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ *//p')"
run reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d 'Q:\Offline\Documents' /f >/dev/null 2>&1
(cd "$programs" && exec bash "$root/tools/wine-run" venue-register.exe) &
program_pid=$!
disown "$program_pid"
window="$(timeout 60 xdotool search --sync --limit 1 --name '^场所注册$' 2>/dev/null | head -n 1)"
[ -n "$window" ] || fail "the installed program shows no window"
sleep 2
for field in "37 1096271622" "89 Demo3" "139 13700000000" "193 123456"; do
  xdotool mousemove --window "$window" 280 "${field%% *}" click 1
  sleep 0.3
  xdotool type --delay 50 "${field#* }"
done
requests_before="$(grep -c . "$dir/server.log" || true)"
xdotool mousemove --window "$window" 554 72 click 1
refusal="$(timeout 20 xdotool search --sync --limit 1 --name '^Venue-register$' 2>/dev/null | head -n 1)"
[ -n "$refusal" ] || { import -window root "$dir/screen.png" 2>/dev/null || true; fail "no refusal was shown with Documents out of reach"; }
# Its words, copied as an operator copies a box's text (Ctrl+C): the
# Documents folder the program wanted, as the registry names it, and what to do.
sleep 1
xdotool mousemove --window "$refusal" 10 10 click 1
sleep 0.3
xdotool key ctrl+c
sleep 1
said="$(probe clipboard 2>&1 || true)"
for words in '文档文件夹 "Q:\Offline\Documents" 中，但它现在无法使用' '注册文件也不会存放在程序文件夹中' '再从开始菜单启动程序'; do
  grep -qF "$words" <<<"$said" || fail "the refusal with Documents out of reach does not say: $words; it says: $said"
done
grep -qF 'Cannot create file "Q:\Offline\Documents\注册文件\Demo3.dat"' <<<"$said" ||
  fail "the refusal with Documents out of reach does not name the file it wanted there; it says: $said"
if grep -qF 'AppData\Local\Programs' <<<"$said"; then fail "the refusal names a file in the program's folder: $said"; fi
[ ! -e "$programs/注册文件" ] || fail "with Documents out of reach, the program stored into its install folder"
[ "$(grep -c . "$dir/server.log" || true)" = "$requests_before" ] || fail "with Documents out of reach, the server was asked: $(tail -n 5 "$dir/server.log")"
WINEPREFIX="$dir/wine" wineserver -k 2>/dev/null || true
settle
program_pid=""
run reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "${documents_value:-%USERPROFILE%\Documents}" /f >/dev/null 2>&1

log="$(find "$user/AppData/Local/venue-register" -name '20*.txt' | head -n 1)"
[ -n "$log" ] || fail "no log in %LOCALAPPDATA%\\venue-register"

# While the program runs, neither the uninstaller (run in place, so that its
# status is its own) nor a setup over it changes anything: each says so and
# ends with status 2.
(cd "$documents" && exec bash "$root/tools/wine-run" "$programs/venue-register.exe") &
program_pid=$!
disown "$program_pid"
[ -n "$(timeout 60 xdotool search --sync --limit 1 --name '^场所注册$' 2>/dev/null | head -n 1)" ] ||
  fail "the installed program shows no window"
status=0
run "$programs/uninstall.exe" /S "_?=C:\\users\\$(id -un)\\AppData\\Local\\Programs\\venue-register" || status=$?
[ "$status" -eq 2 ] || fail "the uninstaller ended with status $status while the program ran, not 2"
# The quiet uninstall as the installed-apps entry has it, run as Windows runs it.
status=0
probe run-registered QuietUninstallString || status=$?
[ "$status" -eq 2 ] || fail "the registered quiet uninstall ended with status $status while the program ran, not 2"
status=0
run "$setup" /S || status=$?
[ "$status" -eq 2 ] || fail "the setup ended with status $status over the running program, not 2"
[ -f "$programs/venue-register.exe" ] && [ -f "$programs/uninstall.exe" ] ||
  fail "the uninstaller removed files while the program ran"
run reg query "$key" >/dev/null 2>&1 || fail "the uninstaller removed the installed-apps entry while the program ran"
[ -n "$(find "$menu" -maxdepth 1 -name '场所注册*.lnk')" ] || fail "the uninstaller removed the shortcut while the program ran"
WINEPREFIX="$dir/wine" wineserver -k 2>/dev/null || true
settle
program_pid=""

# The program closed, its file held by a reader that shares only reading (a
# backup or checksum tool): that is not the program running. Neither the
# setup nor the uninstaller can replace or remove the file: each says that
# another program holds it, changing nothing, and ends with status 3.
held="$dir/held"
probe hold "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\venue-register\\venue-register.exe" "Z:$held" &
for _ in $(seq 100); do [ -e "$held" ] && break; sleep 0.2; done
[ -e "$held" ] || fail "the reader could not open the program's file"
status=0
run "$setup" /S || status=$?
[ "$status" -eq 3 ] || fail "the setup ended with status $status with the program's file held by a reader, not 3 (held)"
status=0
probe run-registered QuietUninstallString || status=$?
[ "$status" -eq 3 ] || fail "the registered quiet uninstall ended with status $status with the program's file held by a reader, not 3"
[ -f "$programs/venue-register.exe" ] && [ -f "$programs/uninstall.exe" ] || fail "files were removed while a reader held the program"
run reg query "$key" >/dev/null 2>&1 || fail "the installed-apps entry was removed while a reader held the program"
WINEPREFIX="$dir/wine" wineserver -k 2>/dev/null || true
settle

# The registered quiet uninstall waits for the uninstaller and ends with its
# status, 0: everything is removed by then but the uninstaller's own file,
# which its copy in %TEMP% deletes with the folder once it has ended.
status=0
probe run-registered QuietUninstallString || status=$?
[ "$status" -eq 0 ] || fail "the registered quiet uninstall ended with status $status with the program closed, not 0"
[ ! -e "$programs/venue-register.exe" ] || fail "the registered quiet uninstall ended before the program was removed"
! run reg query "$key" >/dev/null 2>&1 || fail "the registered quiet uninstall ended before the installed-apps entry was removed"
for _ in $(seq 150); do [ -e "$programs" ] || break; sleep 0.2; done
[ ! -e "$programs" ] || fail "the uninstaller left its folder: $(ls -A "$programs")"
[ ! -e "$programs/venue-register.exe" ] || fail "the uninstaller left the program"
[ -z "$(find "$menu" -maxdepth 1 -name '场所注册*.lnk')" ] || fail "the uninstaller left the shortcut"
! run reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the installed-apps entry"
[ -f "$documents/注册文件/Demo1.dat" ] && [ -f "$documents/注册文件/Demo2.dat" ] && [ -f "$documents/注册文件/Earlier.dat" ] ||
  fail "the uninstaller removed registration files"
[ -f "$user/AppData/Local/venue-register/Earlier-20260101-000000.dat" ] || fail "the uninstaller removed a recovery copy"
[ -n "$(find "$user/AppData/Local/venue-register" -name '20*.txt')" ] || fail "the uninstaller removed the log"

# The installed-apps entry's interactive command, as the list runs it: NSIS
# copies the uninstaller to %TEMP% and ends at once; the copy's pages
# uninstall (Uninstall, then Close) and remove the folder.
run "$setup" /S
settle
[ -f "$programs/uninstall.exe" ] || fail "the setup did not install again"
probe run-registered UninstallString
uninstall_window="$(timeout 60 xdotool search --sync --limit 1 --name 'Uninstall|卸载' 2>/dev/null | head -n 1)"
[ -n "$uninstall_window" ] || fail "the registered uninstall command shows no window"
setup_window="$uninstall_window"
press_return  # the confirmation page: Uninstall
for _ in $(seq 150); do [ -e "$programs/venue-register.exe" ] || break; sleep 0.2; done
[ ! -e "$programs/venue-register.exe" ] || { import -window root "$dir/screen.png" 2>/dev/null || true; fail "the uninstaller's pages did not remove the program"; }
press_return  # the last page: Close
settle
[ ! -e "$programs" ] || fail "the uninstaller's pages left its folder: $(ls -A "$programs")"
! run reg query "$key" >/dev/null 2>&1 || fail "the uninstaller's pages left the installed-apps entry"
[ -f "$documents/注册文件/Demo1.dat" ] || fail "the uninstaller's pages removed registration files"
echo "windows_installer_test: installed through its pages; run from the last page and from its own folder, stored into Documents\\注册文件; the proxy lookup's limit and the Documents refusal in the program's own words; neither uninstalled nor installed over while running (status 2), nor with its file held by a reader (status 3); the registered quiet uninstall's status 0 once removed, the folder gone; uninstalled through the registered pages, the operator's files kept"
