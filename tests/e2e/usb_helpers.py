"""A GPS receiver for the real binary: a pseudo-terminal whose far end is
bind-mounted over a serial device that the system lists, so that the program
offers it under that device's name. Only inside a private mount namespace
(harness.isolate)."""

import functools
import math
import os
import select
import subprocess
import termios
import threading
import time
import tty

from harness import USB, spawn, wait_for

PROMPT = "[Select port]"
REFRESH = "Refresh device list"
HEAD = ("<?xml version='1.0' encoding='us-ascii'?><kml xmlns=\"http://www.opengis.net/kml/2.2\""
        " xmlns:gx=\"http://www.google.com/kml/ext/2.2\">")


def sentence(body):
    """b"$body*hh\\r\\n" with its checksum."""
    checksum = functools.reduce(lambda sum, byte: sum ^ byte, body.encode(), 0)
    return f"${body}*{checksum:02X}\r\n".encode()


def position_document(lat, lon, description):
    return (HEAD + "<Document><Style id=\"icon\"><IconStyle><Icon>"
            "<href>http://127.0.0.1:8888/marker.png</href></Icon></IconStyle></Style>"
            "<name>Tarnwick</name><open>1</open><Placemark><name>Position</name>"
            f"<styleUrl>#icon</styleUrl><Point><coordinates>{lon},{lat},0</coordinates></Point>"
            f"<description>{description}</description></Placemark></Document></kml>").encode()


def curl(path="/tarnwick.kml"):
    """The body that the feed serves, fetched with curl."""
    return subprocess.run(["curl", "--silent", "--show-error", "--max-time", "5",
                           "http://127.0.0.1:8888" + path], capture_output=True,
                          check=True).stdout


def open_receiver_window(program):
    """Chooses the USB receiver in the chooser; the receiver window's X id."""
    return program.choose(USB)


def pick(program, index):
    """Opens the port list with the mouse and takes the entry at `index` with the
    keys, so that no entry on the way is picked."""
    program.click(program.find("combo box", PROMPT))
    wait_for(lambda: len(program.windows()) > 1, what="the list to open")
    for _ in range(index):
        program.display.xdotool("key", "Down")
    program.display.xdotool("key", "Return")


def entries(program):
    """The texts of the port list, from the accessibility bus."""
    items = program.find("combo box", PROMPT).getChildAtIndex(0)
    return [items.getChildAtIndex(i).name for i in range(items.childCount)]


LOCK_DIR = os.path.realpath("/var/lock")
_private_locks = False


def private_lock_dir():
    """Qt's serial port takes a lock file in /var/lock (LCK..ttyS0) for as long
    as the port is open: give this namespace a lock directory of its own, sticky
    like the system's, so that no lock of a test reaches the system's, nor one
    of the system's a test. Once per process."""
    global _private_locks
    if not _private_locks:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tarnwick-locks", LOCK_DIR],
                       check=True)
        _private_locks = True


def lock_files():
    """The names in the private lock directory."""
    return sorted(os.listdir(LOCK_DIR))


# The line speeds a port can be set to, by their termios codes.
BAUD = {getattr(termios, f"B{rate}"): rate
        for rate in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)}


def frames(data):
    """The bits a UART sends for `data`, back to back: for each byte a start bit
    (0), its eight data bits, least significant first, and a stop bit (1)."""
    bits = []
    for byte in data:
        bits += [0, *((byte >> i) & 1 for i in range(8)), 1]
    return bits


def line_as_read(data, sent_at, read_at):
    """What a UART at `read_at` baud decodes from `data` sent at `sent_at`.

    The receiving UART waits for the line to fall from idle (1) to a start bit,
    checks the start bit in its middle, then samples the middle of each of its
    own eight data bits and of its stop bit, and waits for the next fall. A
    frame whose stop bit reads 0 is a framing error; a port in raw mode, as the
    program opens it, hands the byte over as read all the same."""
    bits = frames(data)
    scale = sent_at / read_at  # the sender's bits in one bit at the port's speed

    def level(t):  # the line at time t, in the sender's bit times
        return bits[int(t)] if 0 <= t < len(bits) else 1

    decoded, start = bytearray(), 0
    while True:
        # The next fall, at a bit boundary at or after `start`.
        fall = next((i for i in range(math.ceil(start), len(bits))
                     if bits[i] == 0 and (i == 0 or bits[i - 1] == 1)), None)
        if fall is None:
            return bytes(decoded)
        if level(fall + 0.5 * scale) != 0:  # a glitch, not a start bit
            start = fall + 0.5 * scale
            continue
        decoded.append(sum(level(fall + (1.5 + k) * scale) << k for k in range(8)))
        start = fall + 9.5 * scale  # the stop bit's sample


class Receiver:
    """A GPS receiver on `device`, a serial device that the system lists: a
    pseudo-terminal whose far end is bind-mounted over the device, so that the
    program opens it under that name. Bytes sent here arrive at the port;
    unplug() is the cable pulled out.

    At `speed` (baud) it is a receiver set to that speed: while the program
    reads the port at another (read here from the port's settings, as the
    pseudo-terminal's near end sees them), it gets what a UART at the port's
    speed decodes from the line. Without one, every speed reads right, as on a
    USB modem-class receiver. Any user may open the device, as a serial port
    of the dialout group would let a desktop user who belongs to it."""

    def __init__(self, device, speed=None):
        private_lock_dir()
        self.device, self.speed = device, speed
        self.fd, self._far = os.openpty()
        tty.setraw(self._far)
        os.set_blocking(self.fd, False)
        os.chmod(os.ttyname(self._far), 0o666)
        subprocess.run(["mount", "--bind", os.ttyname(self._far), device], check=True)
        self.mounted = True
        # Every speed the port was read at while bytes were sent, in turn.
        self.port_speeds = []
        self._sending = None

    def port_speed(self):
        """The speed the program set on the port, in baud."""
        return BAUD.get(termios.tcgetattr(self.fd)[4])

    def send(self, data):
        read_at = self.port_speed()
        if not self.port_speeds or self.port_speeds[-1] != read_at:
            self.port_speeds.append(read_at)
        if self.speed is not None and read_at != self.speed:
            data = line_as_read(data, self.speed, read_at)
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:  # the port has not read what came before
                if not select.select([], [self.fd], [], 5)[1]:
                    raise AssertionError(f"{self.device} has not been read for 5 s")

    def keep_sending(self, burst, every=1.0):
        """Sends burst(i) every `every` seconds from a thread of its own, from
        i = 0 on, until unplugged or closed, as a receiver sends its sentences."""
        stop = threading.Event()

        def run():
            tick, i = time.monotonic(), 0
            while not stop.is_set() and self.fd is not None:
                self.send(burst(i))
                i += 1
                tick += every
                stop.wait(max(0.0, tick - time.monotonic()))

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        self._sending = (stop, thread)

    def _stop_sending(self):
        if self._sending:
            stop, thread = self._sending
            stop.set()
            thread.join()
            self._sending = None

    def unplug(self):
        self._stop_sending()
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def close(self):
        self.unplug()
        if self.mounted:
            subprocess.run(["umount", "--lazy", self.device], check=True)
            self.mounted = False
        if self._far is not None:
            os.close(self._far)
            self._far = None
