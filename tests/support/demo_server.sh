# Sourced by the wrappers of the Windows tests.
#   start_demo_server LOG SERVER [OPTIONS...]
# starts the demo registration server on a free loopback port, its output in
# LOG (its errors in LOG.err), and sets demo_port once it listens; it runs in
# this shell, so that its pid in demo_pids is there to stop it afterwards.
demo_pids=()
demo_port=""
start_demo_server() {
  local log="$1" server="$2"
  shift 2
  python3 "$server" "$@" 0 >"$log" 2>"$log.err" &
  demo_pids+=($!)
  demo_port=""
  for _ in $(seq 100); do
    demo_port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$log")"
    [ -z "$demo_port" ] || return 0
    sleep 0.1
  done
  cat "$log.err" >&2
  echo "the demo server did not start" >&2
  return 1
}
stop_demo_servers() {
  ((${#demo_pids[@]} == 0)) || kill "${demo_pids[@]}" 2>/dev/null || true
}
