#!/usr/bin/env bash
# Runs a Windows test (under Wine) beside demo servers speaking HTTPS with
# certificates made here by the openssl command: a CA the test trusts
# (VENUE_TLS_CA, a path Windows reads on Wine's Z: drive), and servers on
# loopback whose ports are in VENUE_TLS_GOOD, VENUE_TLS_WRONG_NAME,
# VENUE_TLS_EXPIRED and VENUE_TLS_UNTRUSTED; VENUE_PLAIN_PORT speaks plain HTTP.
# VENUE_PAC_URL serves a proxy configuration script: *.example.invalid through
# the plain server as a proxy, everything else direct; VENUE_SILENT_PAC_URL
# is a server that takes the connection and never answers.
#   bash windows_tls_servers.sh DEMO_SERVER COMMAND...
set -euo pipefail
server="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/support/demo_server.sh"
dir="$(mktemp -d)"
pac_pid=""
silent_pid=""
trap 'stop_demo_servers; kill $pac_pid $silent_pid 2>/dev/null; rm -rf "$dir"' EXIT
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

export VENUE_TLS_CA="Z:$dir/ca.pem"
for name in good wrong-name expired untrusted; do
  start_demo_server "$name.log" "$server" --cert "$name.pem" --key server.key
  upper="$(tr 'a-z-' 'A-Z_' <<<"$name")"
  export "VENUE_TLS_$upper=$demo_port"
done
start_demo_server plain.log "$server"
export VENUE_PLAIN_PORT="$demo_port"
mkdir pac
cat >pac/proxy.pac <<PAC
function FindProxyForURL(url, host) {
  if (shExpMatch(host, "*.example.invalid"))
    return "PROXY 127.0.0.1:$VENUE_PLAIN_PORT";
  return "DIRECT";
}
PAC
pac_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server --bind 127.0.0.1 --directory pac "$pac_port" >pac.log 2>&1 &
pac_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$pac_port") 2>/dev/null && break; sleep 0.1; done
export VENUE_PAC_URL="http://127.0.0.1:$pac_port/proxy.pac"
# Listens, takes connections and never says a word; ends with the test.
exec {silent}< <(exec python3 "$here/support/silent_server.py")
silent_pid=$!
read -r silent_port <&"$silent"
export VENUE_SILENT_PAC_URL="http://127.0.0.1:$silent_port/proxy.pac"
cd - >/dev/null
"$@"
