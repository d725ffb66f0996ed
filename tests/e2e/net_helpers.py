"""Peers of the receiver window's shared sources, all inside the test's own
network namespace: gpsd itself (Debian's daemon) reading a pseudo-terminal
that replays NMEA, a TCP server that replays sentences or stays silent, and
datagrams to a UDP port."""

import contextlib
import os
import select
import socket
import subprocess
import tempfile
import threading
import time
import tty

from harness import listening, spawn, stop, wait_for
from usb_helpers import entries, pick, sentence, today

DAY, DATE = today()
GPSD_PORT = 2947
NETWORK = "NMEA from the network"

# A receiver's second as it sends it, dated today, with its position: the
# sentences as a u-blox module sends them, an AIS report and a sentence whose
# checksum fails among them.
RMC = "GNRMC,{time},A,5130.77402,N,00005.23591,W,0.012,,{day},,,A,V"
OTHERS = ["GNVTG,,T,,M,0.012,N,0.022,K,A",
          "GNGGA,{time},5130.77402,N,00005.23591,W,1,08,1.02,35.2,M,45.7,M,,",
          "GNGSA,A,3,05,13,15,18,20,,,,,,,,1.84,1.02,1.53,1",
          "GPGSV,2,1,07,05,42,289,31,13,57,066,29,15,38,114,27,18,24,265,33,1"]
NO_FIX = "GNRMC,{time},V,,,,,,,{day},,,N,V"


def ais():
    body = "AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0"
    checksum = 0
    for byte in body.encode():
        checksum ^= byte
    return f"!{body}*{checksum:02X}\r\n".encode()


def second(n, fix=True):
    """The n-th second's sentences from 10:00:00 on: its RMC (a fix, or none),
    the others, an AIS line and an RMC whose checksum fails."""
    time = f"10{n // 60 % 60:02d}{n % 60:02d}.00"
    rmc = sentence((RMC if fix else NO_FIX).format(time=time, day=DAY))
    broken = bytearray(sentence(RMC.format(time="235959.00", day=DAY)))
    broken[-4] ^= 1
    return (b"".join(sentence(o.format(time=time)) for o in OTHERS[:2]) + rmc +
            b"".join(sentence(o) for o in OTHERS[2:]) + ais() + bytes(broken))


def fix_time(n, fraction=".00"):
    """How the window and the document write the n-th second's fix."""
    return f"{DATE} 10:{n // 60 % 60:02d}:{n % 60:02d}{fraction} UTC"


class Pty:
    """A pseudo-terminal that stands for a receiver for gpsd, which reads its
    far end (`path`). From the start a thread of its own reads and drops what
    gpsd writes to probe the receiver, as a receiver takes it: gpsd waits for
    its writes to drain. keep_sending() has it send sentences too."""

    def __init__(self):
        self.fd, self._far = os.openpty()
        tty.setraw(self._far)
        os.set_blocking(self.fd, False)
        self.path = os.ttyname(self._far)
        os.chmod(self.path, 0o666)
        self._burst, self._every = None, 1.0
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        i, due = 0, time.monotonic()
        while not self._done.is_set():
            left = max(0.0, due - time.monotonic()) if self._burst else 0.1
            if select.select([self.fd], [], [], min(left, 0.1))[0]:
                with contextlib.suppress(BlockingIOError, OSError):
                    os.read(self.fd, 4096)
            if self._burst and time.monotonic() >= due:
                with contextlib.suppress(BlockingIOError, OSError):
                    os.write(self.fd, self._burst(i))
                i, due = i + 1, due + self._every

    def keep_sending(self, burst, every=1.0):
        """burst(i) every `every` seconds, from i = 0 on, until closed."""
        self._every, self._burst = every, burst

    def close(self):
        self._done.set()
        self._thread.join()
        for fd in (self.fd, self._far):
            with contextlib.suppress(OSError):
                os.close(fd)


class Gpsd:
    """Debian's gpsd, run here as a user's gpsd.socket would run it: on
    127.0.0.1 and ::1, port 2947, reading `device` from the start (-n), its
    control socket in a directory of its own."""

    def __init__(self, device):
        self.device = device
        self._dir = tempfile.mkdtemp(prefix="tarnwick-gpsd-")
        self.proc = None
        self.start()

    def start(self):
        self.proc = spawn(["gpsd", "-N", "-n", "-S", str(GPSD_PORT), "-F",
                           os.path.join(self._dir, "control"), self.device],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # gpsd listens at once, but serves its clients only once it has
        # tried its drivers on the device, some seconds on.
        wait_for(self.serving, 30, interval=0.2, what="gpsd serving")

    def serving(self):
        """Whether gpsd answers a client, with the device taken up."""
        with contextlib.suppress(OSError), \
                contextlib.closing(socket.create_connection(("127.0.0.1", GPSD_PORT), 1)) as s:
            s.settimeout(1)
            s.sendall(b"?DEVICES;\n")
            answer = b""
            while b'"class":"DEVICES"' not in answer:
                data = s.recv(4096)
                if not data:
                    return False
                answer += data
            return b'"activated"' in answer
        return False

    def stop(self):
        stop(self.proc)
        wait_for(lambda: not listening(GPSD_PORT), what="gpsd gone")

    def close(self):
        if self.proc:
            stop(self.proc)
        with contextlib.suppress(OSError):
            os.rmdir(self._dir)


class TcpServer:
    """A TCP server on 127.0.0.1 (a multiplexer's): each connection gets
    chunks from `serve(connection)`, or nothing if it is None (a server that
    accepts and never sends). What clients sent it is kept in `heard`."""

    def __init__(self, serve=None, port=0):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.serve, self.heard, self.clients = serve, b"", []
        self.ended = 0  # connections that the client closed
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._done.is_set():
            if not select.select([self.listener], [], [], 0.1)[0]:
                continue
            with contextlib.suppress(OSError):
                client, _ = self.listener.accept()
                self.clients.append(client)
                threading.Thread(target=self._talk, args=(client,), daemon=True).start()

    def _talk(self, client):
        with contextlib.suppress(OSError):
            for chunk in (self.serve(client) if self.serve else ()):
                client.sendall(chunk)
            while not self._done.is_set():
                if select.select([client], [], [], 0.1)[0]:
                    data = client.recv(4096)
                    if not data:
                        self.ended += 1
                        return
                    self.heard += data

    def drop_clients(self):
        """The server closes every connection it has."""
        for client in self.clients:
            with contextlib.suppress(OSError):
                client.shutdown(socket.SHUT_RDWR)
                client.close()
        self.clients = []

    def close(self):
        self._done.set()
        self._thread.join()
        self.drop_clients()
        self.listener.close()


def udp_send(port, *datagrams):
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_DGRAM)) as s:
        for data in datagrams:
            s.sendto(data, ("127.0.0.1", port))


def network_dialog(program):
    """Picks "NMEA from the network" in the receiver window's list: the
    dialog's host field, once it is up."""
    pick(program, entries(program).index(NETWORK))
    return program.find("text", "Host")


def fill_network_dialog(program, host=None, port=None, udp=False):
    """Types into the dialog's fields as a user does and presses Start."""
    if udp:
        program.click(program.find("radio button", "Listen on a UDP port"))
    for name, text in (("Host", host), ("Port", port)):
        if text is not None:
            program.click(program.find("text", name))
            program.display.xdotool("key", "ctrl+a", "BackSpace")
            program.display.xdotool("type", "--delay", "20", text)
    program.click(program.find("push button", "Start"))
