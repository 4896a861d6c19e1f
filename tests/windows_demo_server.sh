#!/usr/bin/env bash
# Runs a Windows test (under Wine) beside the demo registration server on a
# free loopback port, answering after DELAY seconds. The test finds the
# server's address in VENUE_DEMO_URL and what it prints (the verification
# codes) in the file VENUE_DEMO_LOG, a path Windows reads (Wine's Z: drive).
#   bash windows_demo_server.sh DEMO_SERVER DELAY COMMAND...
set -euo pipefail
server="$1" delay="$2"
shift 2
dir="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
python3 "$server" --delay "$delay" 0 >"$dir/server.log" 2>"$dir/server.err" &
pid=$!
for _ in $(seq 100); do
  grep -q "^listening on" "$dir/server.log" && break
  sleep 0.1
done
port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$dir/server.log")"
[ -n "$port" ] || { cat "$dir/server.err" >&2; echo "the demo server did not start" >&2; exit 1; }
VENUE_DEMO_URL="http://127.0.0.1:$port" VENUE_DEMO_LOG="Z:$dir/server.log" "$@"
