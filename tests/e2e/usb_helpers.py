"""A GPS receiver for the real binary: a pseudo-terminal whose far end is
bind-mounted over a serial device that the system lists, so that the program
offers it under that device's name. Only inside a private mount namespace
(harness.isolate)."""

import datetime
import functools
import math
import os
import select
import struct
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


def today():
    """Today's date in UTC, as a live receiver dates its sentences: as RMC
    carries it ("171226") and as the program writes it ("2026-12-17")."""
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%d%m%y"), now.strftime("%Y-%m-%d")


def ubx(message_class, message_id, payload=b""):
    """A UBX frame: sync, class, id, little-endian length, payload, and the
    8-bit Fletcher checksum of class to payload."""
    body = bytes([message_class, message_id]) + struct.pack("<H", len(payload)) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def sirf(payload):
    """A SiRF binary frame: start, big-endian length, payload, 15-bit sum, end."""
    return (b"\xa0\xa2" + struct.pack(">H", len(payload)) + payload +
            struct.pack(">H", sum(payload) & 0x7FFF) + b"\xb0\xb3")


def split_frames(data):
    """The whole, well-checked UBX and SiRF frames at the start of `data`, as
    (kind, message, payload) with kind "ubx" or "sirf" and message (class, id)
    or SiRF's message id; and the bytes left over, from a frame not yet whole.
    Bytes that begin no good frame are dropped, as a receiver drops them."""
    found = []
    while data:
        at = min((i for i in (data.find(b"\xb5\x62"), data.find(b"\xa0\xa2")) if i >= 0),
                 default=-1)
        if at < 0:
            return found, data[-1:] if data[-1:] in (b"\xb5", b"\xa0") else b""
        data = data[at:]
        if len(data) < 6:
            return found, data
        if data[:2] == b"\xb5\x62":
            size = 8 + struct.unpack("<H", data[4:6])[0]
            if len(data) < size:
                return found, data
            frame = data[:size]
            if ubx(frame[2], frame[3], frame[6:-2]) == frame:
                found.append(("ubx", (frame[2], frame[3]), frame[6:-2]))
                data = data[size:]
                continue
        else:
            size = 8 + struct.unpack(">H", data[2:4])[0]
            if len(data) < size:
                return found, data
            frame = data[:size]
            if sirf(frame[4:-4]) == frame:
                found.append(("sirf", frame[4], frame[4:-4]))
                data = data[size:]
                continue
        data = data[1:]
    return found, b""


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
    # The closed list's entries are not showing, and so are not read afresh
    # with the widgets: a refill would go unseen.
    items.clear_cache()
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
    of the dialout group would let a desktop user who belongs to it; with
    `mode` 0o644, root's device, any other user may read it but not write."""

    def __init__(self, device, speed=None, mode=0o666):
        private_lock_dir()
        self.device, self.speed = device, speed
        self.fd, self._far = os.openpty()
        tty.setraw(self._far)
        os.set_blocking(self.fd, False)
        os.chmod(os.ttyname(self._far), mode)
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

    def received(self):
        """What the program has written to the port since the last call, as the
        receiver decodes it at its own speed."""
        try:
            data = os.read(self.fd, 4096)
        except (BlockingIOError, OSError):
            return b""
        read_at = self.port_speed()
        if self.speed is not None and read_at != self.speed:
            data = line_as_read(data, read_at, self.speed)
        return data

    def keep_sending(self, burst, every=1.0, on_input=None):
        """Sends burst(i) every `every` seconds from a thread of its own, from
        i = 0 on, until unplugged or closed, as a receiver sends its sentences.
        With `on_input`, what the program writes meanwhile is handed to it as
        it comes, and whatever it gives back is sent at once."""
        stop = threading.Event()

        def run():
            tick, i = time.monotonic(), 0
            while not stop.is_set() and self.fd is not None:
                self.send(burst(i))
                i += 1
                tick += every
                while not stop.is_set() and (left := tick - time.monotonic()) > 0:
                    if on_input is None:
                        stop.wait(left)
                    elif select.select([self.fd], [], [], min(left, 0.1))[0]:
                        answer = on_input(self.received())
                        if answer:
                            self.send(answer)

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


class Ublox:
    """A u-blox module on its UART1 at `speed`, left sending UBX only (a NAV-PVT
    a second), as a real one takes what the program writes to it: it answers
    a CFG-PRT poll with its port's configuration, and adds NMEA to its output
    on a CFG-PRT that asks for it with every other field as it gave them, or
    on a CFG-VALSET of the RAM layer alone that sets CFG-UART1OUTPROT-NMEA.
    Generation 8 knows no CFG-VALSET, 10 no CFG-PRT; each refuses what it does
    not know with an ACK-NAK. Then it sends burst(i) of NMEA each second.

    Use: receiver.keep_sending(ublox.burst, on_input=ublox.take).
    `faults` lists what a real module would not have taken as the program
    meant it; `heard` every frame the program sent."""

    UART1_NMEA = 0x10740002
    USB_NMEA = 0x10780002

    def __init__(self, nmea_burst, speed=38400, generation=8):
        self.nmea_burst, self.generation = nmea_burst, generation
        # UART1, no TX-ready, 8N1, the speed; UBX, NMEA and RTCM in; UBX out.
        self.port = struct.pack("<BBHIIHHHH", 1, 0, 0, 0x08C0, speed, 0x07, 0x01, 0, 0)
        self.nmea = False
        self.heard, self.faults = [], []
        self._pending = b""

    def burst(self, second):
        if self.nmea:
            return self.nmea_burst(second)
        itow = (second * 1000) & 0xFFFFFFFF
        return ubx(0x01, 0x07, struct.pack("<I", itow) + bytes(88))

    @staticmethod
    def ack(message, good=True):
        return ubx(0x05, 0x01 if good else 0x00, bytes(message))

    def take(self, data):
        frames, self._pending = split_frames(self._pending + data)
        answer = b""
        for kind, message, payload in frames:
            self.heard.append((kind, message, payload))
            if kind != "ubx" or message[0] != 0x06:
                self.faults.append(f"not a configuration message: {kind} {message}")
            elif message == (0x06, 0x00) and self.generation < 10:
                answer += self._port(payload)
            elif message == (0x06, 0x8A) and self.generation >= 9:
                answer += self._valset(payload)
            else:
                answer += self.ack(message, good=False)
        return answer

    def _port(self, payload):
        if len(payload) in (0, 1) and payload[:1] in (b"", b"\x01"):  # a poll
            return ubx(0x06, 0x00, self.port) + self.ack((0x06, 0x00))
        if len(payload) != 20 or payload[0] != 1:
            return self.ack((0x06, 0x00), good=False)
        if payload[:14] + payload[16:] != self.port[:14] + self.port[16:]:
            self.faults.append(f"CFG-PRT changed more than the output protocols: {payload.hex()}")
        self.port = payload
        self.nmea = bool(struct.unpack("<H", payload[14:16])[0] & 0x02)
        return self.ack((0x06, 0x00))

    def _valset(self, payload):
        version, layers = payload[0], payload[1]
        if version != 0 or len(payload) < 9:
            return self.ack((0x06, 0x8A), good=False)
        if layers != 0x01:
            self.faults.append(f"CFG-VALSET in layers {layers:#x}, not RAM alone")
        values = payload[4:]
        while len(values) >= 5:
            key, value = struct.unpack("<IB", values[:5])
            if key == self.UART1_NMEA:
                self.nmea = bool(value)
            elif key != self.USB_NMEA:
                self.faults.append(f"CFG-VALSET of key {key:#x}")
            values = values[5:]
        return self.ack((0x06, 0x8A))


class Sirf:
    """A SiRF receiver left in SiRF binary at `receiver`'s speed (Measured
    Navigation Data and Tracker Data each second), that switches to NMEA on a
    correct message 129, at the bit rate that names, sending burst(i) each
    second. Use as Ublox; `faults` as there."""

    def __init__(self, receiver, nmea_burst):
        self.receiver, self.nmea_burst = receiver, nmea_burst
        self.nmea = False
        self.heard, self.faults = [], []
        self._pending = b""

    def burst(self, second):
        if self.nmea:
            return self.nmea_burst(second)
        return sirf(b"\x02" + bytes(40)) + sirf(b"\x04" + bytes(187))

    def take(self, data):
        frames, self._pending = split_frames(self._pending + data)
        for kind, message, payload in frames:
            self.heard.append((kind, message, payload))
            if kind != "sirf" or message != 0x81 or len(payload) != 24:
                self.faults.append(f"not a switch to NMEA: {kind} {message} {payload.hex()}")
                continue
            rates = {name: payload[2 + 2 * i] for i, name in enumerate(
                ("GGA", "GLL", "GSA", "GSV", "RMC", "VTG", "MSS", "EPE", "ZDA"))}
            if rates["RMC"] != 1:
                self.faults.append(f"message 129 without RMC each second: {rates}")
            self.nmea = True
            self.receiver.speed = struct.unpack(">H", payload[22:24])[0]
        return b""
