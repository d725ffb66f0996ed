"""What every bench script measures with: percentiles, a process's CPU time and
resident memory, its threads' wake-ups, and a kept-alive HTTP/1.1 client."""

import os
import re
import socket
from collections import namedtuple

from shared import FEED_PORT, harness

cpu_seconds = harness.cpu_seconds  # utime + stime of the whole process (clock-tick grained)

CLOCK_TICK = os.sysconf("SC_CLK_TCK")
Answer = namedtuple("Answer", "status body")


def percentile(values, fraction):
    """The value at `fraction` (0 to 1) of the sorted values, nearest rank."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def median(values):
    return percentile(values, 0.5)


def p99(values):
    return percentile(values, 0.99)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        kb = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return kb / 1024


def switches(program):
    """{thread id: times switched out so far} of every thread of `program`."""
    out = {}
    for tid in harness.threads(program):
        try:
            with open(f"/proc/{program.proc.pid}/task/{tid}/status") as f:
                out[tid] = sum(int(line.split()[1]) for line in f
                               if line.startswith(("voluntary_ctxt_switches",
                                                   "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return out


class KeptAlive:
    """One kept-alive HTTP/1.1 connection: requests written whole, answers read
    by their Content-Length; connects again if the server closed it."""

    def __init__(self, address="127.0.0.1", port=FEED_PORT, host=None):
        self.address, self.port = address, port
        self.host = host or address
        self.sock = None
        self.buffer = b""
        self._connect()

    def _connect(self):
        self.sock = socket.create_connection((self.address, self.port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def send(self, method, path, body=b"", content_type=None):
        if self.sock is None:
            self._connect()
        head = f"{method} {path} HTTP/1.1\r\nHost: {self.host}\r\n"
        if content_type:
            head += f"Content-Type: {content_type}\r\n"
        if body:
            head += f"Content-Length: {len(body)}\r\n"
        self.sock.sendall(head.encode() + b"\r\n" + body)

    def answer(self):
        """The next Answer."""
        while b"\r\n\r\n" not in self.buffer:
            self._receive()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        length, close = 0, False
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value)
            elif name == b"connection" and value.strip().lower() == b"close":
                close = True
        while len(self.buffer) < length:
            self._receive()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        if close:
            self.sock.close()
            self.sock = None
        return Answer(int(lines[0].split()[1]), body)

    def get(self, path="/tarnwick.kml"):
        """The body of one GET."""
        self.send("GET", path)
        return self.answer().body

    def _receive(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise ConnectionError("the server closed the connection mid-answer")
        self.buffer += data
