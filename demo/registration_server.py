#!/usr/bin/env python3
"""Demo registration server for local runs and tests.

Speaks the registration protocol on one endpoint, POST /?cmd=65101:
  request  {"DATA":"<Base64 of the UTF-8 JSON {"ID":..,"NM":..,"MO":..,"CO":..}>"}
  answer   a JSON object with EC (0 = accepted) and EM, sent as CP936 bytes.
An empty CO asks for a verification code: the code is printed on this console,
standing in for the SMS. A CO is checked against the last code sent to that
mobile number and, when right, answered with a registration file.

Usage: registration_server.py [--host HOST] [--cert FILE --key FILE] [--delay SECONDS] PORT
(PORT 0 picks a free port; with a certificate and its key it speaks HTTPS;
--delay makes it think that long before each answer, like a slow server)
"""

import argparse
import base64
import binascii
import datetime
import hashlib
import json
import os
import re
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CODE_INTERVAL_SECONDS = 60
CODE_LIFETIME_SECONDS = 300
QUIET = False
DELAY = 0.0
MAX_BODY = 1 << 20
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mycontrol", "codepage", "Cp936Table.inc")


def load_encoding():
    """Character -> bytes of Windows code page 936, from the program's own table
    (generated from ICU), user-defined areas included; Python's cp936 lacks them."""
    with open(TABLE, encoding="utf-8") as f:
        text = f.read()

    def array(name):
        body = text[text.index(name):]
        body = body[body.index("{") + 1:body.index("};")]
        return [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", body)]

    encoding = {}
    for byte, char in enumerate(array("kSingleByte["), start=0x80):
        if char:
            encoding[chr(char)] = bytes([byte])
    double = array("kDoubleByte[")
    index = 0
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            if trail == 0x7F:
                continue
            encoding[chr(double[index])] = bytes([lead, trail])
            index += 1
    return encoding


ENCODING = load_encoding()


def encode(text):
    """Text as the server's Windows clients read it; "?" where the code page has nothing."""
    return b"".join(c.encode("ascii") if c < "\x80" else ENCODING.get(c, b"?") for c in text)


class Codes:
    """The last code sent to each mobile number, and when. A code is good for
    one registration file, within five minutes."""

    def __init__(self):
        self._lock = threading.Lock()
        self._sent = {}

    def issue(self, mobile):
        with self._lock:
            last = self._sent.get(mobile)
            now = time.monotonic()
            if last and now - last[1] < CODE_INTERVAL_SECONDS:
                return None
            code = "%06d" % secrets.randbelow(1_000_000)
            self._sent[mobile] = (code, now)
            return code

    def use(self, mobile, code):
        with self._lock:
            last = self._sent.get(mobile)
            if last is None or time.monotonic() - last[1] > CODE_LIFETIME_SECONDS:
                return False
            if not secrets.compare_digest(last[0].encode(), code.encode()):
                return False
            self._sent[mobile] = ("", last[1])  # used up; the interval still counts
            return True


def answer(ec, em, **extra):
    body = {"EC": ec, "EM": em}
    body.update(extra)
    return encode(json.dumps(body, ensure_ascii=False, separators=(",", ":")))


def registration(request):
    issued = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    token = hashlib.sha256(("%s|%s|%s" % (request["ID"], request["NM"], issued)).encode()).hexdigest()
    return answer(0, "", ID=request["ID"], NM=request["NM"], MO=request["MO"],
                  ISSUED=issued, LICENSE=token, NOTE="场所注册文件（演示服务器签发）")


def decode_request(raw):
    """The request members, or an error message for the operator."""
    try:
        envelope = json.loads(raw.decode("ascii"))
        data = base64.b64decode(envelope["DATA"], validate=True)
        request = json.loads(data.decode("utf-8"))
    except (ValueError, KeyError, TypeError, binascii.Error, UnicodeDecodeError):
        return None, "请求格式错误"
    if not isinstance(request, dict) or list(request) != ["ID", "NM", "MO", "CO"] \
            or not all(isinstance(v, str) for v in request.values()):
        return None, "请求格式错误"
    if not request["ID"] or not request["NM"]:
        return None, "加密狗ID和场所名称不能为空"
    return request, None


class Handler(BaseHTTPRequestHandler):
    codes = Codes()

    def do_POST(self):
        if self.path != "/?cmd=65101":
            self.reply(404, answer(404, "未知的命令"))
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length <= 0 or length > MAX_BODY:
            self.reply(400, answer(400, "请求格式错误"))
            return
        request, error = decode_request(self.rfile.read(length))
        if DELAY:
            if not QUIET:
                sys.stderr.write("request received, answering in %g s\n" % DELAY)
                sys.stderr.flush()
            time.sleep(DELAY)  # a slow server: the client must stay alive meanwhile
        if error:
            self.reply(200, answer(1, error))
            return
        mobile = request["MO"]
        if not request["CO"]:
            if len(mobile) != 11 or not mobile.isascii() or not mobile.isdigit():
                self.reply(200, answer(2, "手机号码格式不正确"))
                return
            code = self.codes.issue(mobile)
            if code is None:
                self.reply(200, answer(3, "验证码已发送，请%d秒后再试" % CODE_INTERVAL_SECONDS))
                return
            print("code %s for mobile %s" % (code, mobile), flush=True)
            self.reply(200, answer(0, ""))
            return
        if not self.codes.use(mobile, request["CO"]):
            self.reply(200, answer(4, "验证码错误"))
            return
        if not QUIET:
            print("registration file for venue %s" % request["NM"], flush=True)
        self.reply(200, registration(request))

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=GBK")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_request(self, code="-", size="-"):
        if not QUIET:
            super().log_request(code, size)

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--quiet", action="store_true", help="print only verification codes and errors")
    parser.add_argument("--cert", help="certificate chain (PEM): serve HTTPS")
    parser.add_argument("--key", help="the certificate's private key (PEM)")
    parser.add_argument("--delay", type=float, default=0.0, metavar="SECONDS",
                        help="think this long before answering each request")
    parser.add_argument("port", type=int)
    args = parser.parse_args()
    global QUIET, DELAY
    QUIET = args.quiet
    DELAY = max(args.delay, 0.0)
    try:
        server = ThreadingHTTPServer((args.host, args.port), Handler)
    except OSError as error:
        sys.stderr.write("the demo server cannot listen on %s:%d: %s\n" % (args.host, args.port, error.strerror))
        sys.exit(1)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    host, port = server.server_address[:2]
    if not QUIET:
        print("listening on %s:%d" % (host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
