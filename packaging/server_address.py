#!/usr/bin/env python3
"""Checks the registration server a build talks to, and prints its endpoint.

    server_address.py [--refuse-loopback] [--c-literal] VALUE

Accepted: host, host:port (plain HTTP), http://host[:port], https://host[:port];
the host may be a name, an IPv4 address or an IPv6 literal in brackets. Prints
"<scheme>://<host>[:<port>]/?cmd=65101" on success; otherwise one line on
standard error and exit status 1. With --refuse-loopback, every spelling of a
loopback or unspecified address is refused too (a package must name a real server).
With --c-literal the endpoint is printed as a C++ string literal, escaped.
"""
import ipaddress
import re
import socket
import sys

FORMS = ("host, host:port, http://host[:port] or https://host[:port] "
         "(an IPv6 address in brackets: [2001:db8::1]:8443)")

LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
NAME = re.compile(rf"^{LABEL}(?:\.{LABEL})*\.?$")
# An IPv6 zone ID ("[fe80::1%eth0]"): an interface name or number, nothing
# that could end up as something else in the URL or in generated code.
ZONE = re.compile(r"^[A-Za-z0-9._-]+$")
HOST_PORT = re.compile(r"^(?P<host>\[[^\]]*\]|[^:\[\]]*)(?::(?P<port>[^:]*))?$")


class Refused(Exception):
    pass


def parse(value):
    """(scheme, host, port or None); host keeps the brackets of an IPv6 literal."""
    scheme = "http"
    rest = value
    if "://" in value:
        scheme, rest = value.split("://", 1)
        if scheme not in ("http", "https"):
            raise Refused(f"scheme {scheme!r} is not http or https")
    if not rest:
        raise Refused("no host")
    for char, what in (("/", "a path"), ("?", "a query"), ("#", "a fragment"), ("@", "user info")):
        if char in rest:
            raise Refused(f"it holds {what}")
    if any(c.isspace() for c in rest):
        raise Refused("it holds a space")
    match = HOST_PORT.match(rest)
    if not match:
        raise Refused("the host or port is malformed")
    host, port = match.group("host"), match.group("port")
    if host.startswith("["):
        address, percent, zone = host[1:-1].partition("%")
        if percent and not ZONE.match(zone):
            raise Refused(f"zone ID {zone!r} is not letters, digits, '-', '_' and '.'")
        try:
            ipaddress.IPv6Address(address)
        except ValueError:
            raise Refused(f"{host} is not an IPv6 address") from None
    elif not host:
        raise Refused("no host")
    elif not NAME.match(host):
        raise Refused(f"{host!r} is not a host name")
    if port is not None:
        if not port.isdigit() or not port.isascii() or not 1 <= int(port) <= 65535:
            raise Refused(f"port {port!r} is not a number from 1 to 65535")
        port = str(int(port))
    return scheme, host, port


def ipv4_value(host):
    """The address as inet_aton (and so libcurl's resolver) reads it: 127.1,
    2130706433 and 0x7f.0.0.1 are all 127.0.0.1. None for a name."""
    try:
        return ipaddress.IPv4Address(socket.inet_aton(host))
    except OSError:
        return None


def is_loopback(host):
    """Every spelling of a loopback or unspecified address, by name or number."""
    if host.startswith("["):
        address = ipaddress.IPv6Address(host[1:-1].partition("%")[0])
        if address.is_loopback or address.is_unspecified:
            return True
        mapped = address.ipv4_mapped
        if mapped is None and int(address) >> 32 == 0:
            mapped = ipaddress.IPv4Address(int(address) & 0xFFFFFFFF)  # ::a.b.c.d
        return mapped is not None and (mapped.is_loopback or mapped.is_unspecified)
    name = host.rstrip(".").lower()
    if name in ("localhost", "ip6-localhost", "ip6-loopback") or name.endswith(".localhost"):
        return True
    address = ipv4_value(name)
    return address is not None and (address.is_loopback or address.is_unspecified)


def endpoint(value, refuse_loopback=False):
    scheme, host, port = parse(value)
    if refuse_loopback and is_loopback(host):
        raise Refused(f"{host} is a loopback or unspecified address: name the real registration server")
    return f"{scheme}://{host}{':' + port if port else ''}/?cmd=65101"


def c_literal(text):
    """A C++ string literal holding exactly `text` (UTF-8), whatever it holds."""
    out = []
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\?':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def main(argv):
    refuse_loopback = "--refuse-loopback" in argv
    literal = "--c-literal" in argv
    values = [a for a in argv if a not in ("--refuse-loopback", "--c-literal")]
    if len(values) != 1:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        result = endpoint(values[0], refuse_loopback)
        print(c_literal(result) if literal else result)
    except Refused as e:
        print(f"registration server {values[0]!r} refused: {e}; accepted forms: {FORMS}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
