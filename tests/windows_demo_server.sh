#!/usr/bin/env bash
# Runs a Windows test (under Wine) beside the demo registration server on a
# free loopback port, answering after DELAY seconds. The test finds the
# server's address in VENUE_DEMO_URL and what it prints (the verification
# codes) in the file VENUE_DEMO_LOG, a path Windows reads (Wine's Z: drive).
# With --report FILE, FILE (where the test writes its results: QtTest's
# output does not reach a pipe under Wine) is shown afterwards.
#   bash windows_demo_server.sh [--report FILE] DEMO_SERVER DELAY COMMAND...
set -euo pipefail
report=""
if [ "$1" = --report ]; then
  report="$2"
  shift 2
  rm -f "$report"
fi
server="$1" delay="$2"
shift 2
source "$(dirname "$0")/support/demo_server.sh"
dir="$(mktemp -d)"
trap 'stop_demo_servers; rm -rf "$dir"' EXIT
start_demo_server "$dir/server.log" "$server" --delay "$delay"
port="$demo_port"
status=0
VENUE_DEMO_URL="http://127.0.0.1:$port/?cmd=65101" VENUE_DEMO_LOG="Z:$dir/server.log" "$@" || status=$?
[ -z "$report" ] || cat "$report" 2>/dev/null || true
exit "$status"
