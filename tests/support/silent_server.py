# Listens on a free loopback port, prints it, takes every connection and
# never says a word: a configuration script's server that never answers.
# Ends with whoever started it.
import socket

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
