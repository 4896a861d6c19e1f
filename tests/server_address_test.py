#!/usr/bin/env python3
"""The registration server's value as a build takes it: the endpoint each
accepted form gives, and the forms and loopback spellings it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "packaging", "server_address.py")


def run(value, refuse_loopback=False):
    args = [sys.executable, SCRIPT] + (["--refuse-loopback"] if refuse_loopback else []) + [value]
    done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stdout.strip(), done.stderr.strip()


class ServerAddress(unittest.TestCase):
    def test_accepted_forms_and_their_endpoints(self):
        rows = [
            ("reg.example.com", "http://reg.example.com/?cmd=65101"),
            ("reg.example.com:8080", "http://reg.example.com:8080/?cmd=65101"),
            ("http://reg.example.com", "http://reg.example.com/?cmd=65101"),
            ("https://reg.example.com", "https://reg.example.com/?cmd=65101"),
            ("https://reg.example.com:8443", "https://reg.example.com:8443/?cmd=65101"),
            ("[2001:db8::1]:8443", "http://[2001:db8::1]:8443/?cmd=65101"),
            ("https://[2001:db8::1]", "https://[2001:db8::1]/?cmd=65101"),
            ("192.0.2.7", "http://192.0.2.7/?cmd=65101"),
            ("127.0.0.1:8765", "http://127.0.0.1:8765/?cmd=65101"),  # the demo build
            ("https://[fe80::1%eth0]:8443", "https://[fe80::1%eth0]:8443/?cmd=65101"),
            ("[fe80::1%wlp2s0.100_a-b]", "http://[fe80::1%wlp2s0.100_a-b]/?cmd=65101"),
        ]
        for value, endpoint in rows:
            with self.subTest(value=value):
                self.assertEqual(run(value)[:2], (0, endpoint))

    def test_refused_forms_name_the_accepted_ones(self):
        rows = ["ftp://reg.example.com", "https://https://reg.example.com", "reg.example.com/path",
                "https://reg.example.com/", "reg.example.com?x=1", "user@reg.example.com",
                "https://user:pw@reg.example.com", "reg example.com", " reg.example.com", "", "http://",
                ":8080", "reg.example.com:0", "reg.example.com:65536", "reg.example.com:", "reg.example.com:+80",
                "reg.example.com:8a", "2001:db8::1", "[2001:db8::zz]", "[2001:db8::1", "bad_name.example",
                # a zone ID is an interface's name or number, nothing that reaches generated code
                '[fe80::1%"x]', "[fe80::1%]", "[fe80::1%a\\b]", "[fe80::1%a;b]", "[fe80::1%\u00e9]"]
        for value in rows:
            with self.subTest(value=value):
                status, out, err = run(value)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(len(err.splitlines()), 1)
                self.assertIn("https://host[:port]", err)

    def test_every_loopback_spelling_is_refused_for_a_package(self):
        rows = ["127.0.0.1", "127.0.0.1:8765", "127.8.9.10", "LOCALHOST", "localhost.", "Localhost:80",
                "http://localhost", "https://localhost", "a.localhost", "ip6-localhost", "2130706433",
                "127.1", "0x7f.0.0.1", "0177.0.0.1", "0.0.0.0", "0", "[::1]", "[0:0:0:0:0:0:0:1]",
                "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::127.0.0.1]", "[::]", "https://[::1]:8443"]
        for value in rows:
            with self.subTest(value=value):
                status, _, err = run(value, refuse_loopback=True)
                self.assertEqual(status, 1)
                self.assertIn("loopback", err)
        for value in ["reg.example.com", "192.0.2.7", "[2001:db8::1]", "localhost.example.com", "128.0.0.1"]:
            with self.subTest(value=value):
                self.assertEqual(run(value, refuse_loopback=True)[0], 0)

    def test_the_endpoint_compiles_to_itself_whatever_it_holds(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))
        import server_address
        texts = ['a"b', "back\\slash", "??=trigraph?", "line\nbreak", "tab\t", "字", "\x7f\x01", ""]
        program = "#include <cstdio>\nint main() {\n" + "".join(
            f'    std::fputs({server_address.c_literal(t)}, stdout); std::fputc(0, stdout);\n' for t in texts) + "}\n"
        with tempfile.TemporaryDirectory() as folder:
            source, binary = os.path.join(folder, "t.cpp"), os.path.join(folder, "t")
            with open(source, "w") as f:
                f.write(program)
            subprocess.run(["c++", "-std=c++20", "-Werror", "-Wall", source, "-o", binary], check=True)
            out = subprocess.run([binary], capture_output=True, check=True).stdout
        self.assertEqual(out.split(b"\0")[:-1], [t.encode("utf-8") for t in texts])


if __name__ == "__main__":
    unittest.main()
