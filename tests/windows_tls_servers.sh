#!/usr/bin/env bash
# Runs a Windows test (under Wine) beside demo servers speaking HTTPS with
# certificates made here by the openssl command: a CA the test trusts
# (VENUE_TLS_CA, a path Windows reads on Wine's Z: drive), and servers on
# loopback whose ports are in VENUE_TLS_GOOD, VENUE_TLS_WRONG_NAME,
# VENUE_TLS_EXPIRED and VENUE_TLS_UNTRUSTED; VENUE_PLAIN_PORT speaks plain HTTP.
#   bash windows_tls_servers.sh DEMO_SERVER COMMAND...
set -euo pipefail
server="$1"
shift
dir="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$dir"' EXIT
cd "$dir"
# RSA: Wine's ECDSA check fails now and then on a good signature (seen as error mask 0x8).
key="-newkey rsa:2048 -nodes"
openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=venue-test-ca 2>/dev/null
openssl req -x509 $key -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=nobody 2>/dev/null
openssl req $key -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
sign() {  # NAME CA SUBJECT_ALT_NAMES DAYS
  echo "subjectAltName=$3" >"$1.ext"
  openssl x509 -req -in server.csr -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days "$4" \
    -extfile "$1.ext" 2>/dev/null
}
sign good ca "DNS:localhost,IP:127.0.0.1" 2
sign wrong-name ca "DNS:other.invalid" 2
sign expired ca "DNS:localhost,IP:127.0.0.1" -1
sign untrusted other-ca "DNS:localhost,IP:127.0.0.1" 2

start() {  # NAME [SERVER OPTIONS]: the port it listens on
  local name="$1"
  shift
  python3 "$server" "$@" 0 >"$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q "^listening on" "$name.log" && break
    sleep 0.1
  done
  sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$name.log"
}
export VENUE_TLS_CA="Z:$dir/ca.pem"
for name in good wrong-name expired untrusted; do
  port="$(start "$name" --cert "$name.pem" --key server.key)"
  [ -n "$port" ] || { cat "$name.log" >&2; exit 1; }
  upper="$(tr 'a-z-' 'A-Z_' <<<"$name")"
  export "VENUE_TLS_$upper=$port"
done
VENUE_PLAIN_PORT="$(start plain)"
export VENUE_PLAIN_PORT
cd - >/dev/null
"$@"
