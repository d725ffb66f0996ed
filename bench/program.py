"""The program under measurement: which binary, and how each bench starts it
under Xvfb and brings it to the point it measures. Each is a context manager:
the program ends, and what came with it goes, when the block ends."""

import contextlib
import os
import time

# shared first: it puts the harness's directory on the path.
from shared import FEED_PORT, HERE, SERVER_CPU, harness
import net_helpers
import usb_helpers
from phone_helpers import LAN_ADDRESS, Lan, decode

BINARY = os.environ.get("TARNWICK_BIN",
                        os.path.join(os.path.dirname(HERE), "build", "release", "tarnwick"))


def launched(display, prefix=()):
    """The program, its chooser not yet answered."""
    return contextlib.closing(harness.Program(display, binary=BINARY, prefix=prefix))


@contextlib.contextmanager
def started(display, button, prefix=()):
    """The program with `button` (harness.USB or harness.PHONE) picked in the
    chooser and its feed listening."""
    with launched(display, prefix) as program:
        program.choose(button)
        harness.wait_for(harness.listening, what="the feed")
        time.sleep(1)  # the source window's first paint, out of the way of the figures
        yield program


@contextlib.contextmanager
def paired():
    """A phone on a LAN of its own (phone_helpers.Lan), and the program under
    Xvfb on the servers' core in phone mode, the token read off its QR code:
    (lan, program, token)."""
    with contextlib.closing(Lan()) as lan, contextlib.closing(harness.Display()) as display, \
            launched(display, SERVER_CPU) as program:
        window = program.choose(harness.PHONE)
        [link] = harness.wait_for(lambda: decode(program.screenshot(window)), what="the QR code")
        _, _, token = link.rpartition("/")
        harness.wait_for(lambda: harness.listening(FEED_PORT, LAN_ADDRESS), what="the endpoint")
        harness.wait_for(harness.listening, what="the feed")
        yield lan, program, token


@contextlib.contextmanager
def reading(display, speed=None):
    """The program with its receiver window up and the first listed /dev/ttyS*
    picked, a simulated receiver at `speed` (usb_helpers.Receiver) bound over
    it, which has sent nothing yet: (program, window, receiver, worker), the
    worker being the ids of the threads that the pick started."""
    with launched(display) as program:
        window = usb_helpers.open_receiver_window(program)
        listed = usb_helpers.entries(program)
        index = next(i for i, e in enumerate(listed) if e.startswith("/dev/ttyS"))
        device, _, _ = listed[index].partition(": ")
        with contextlib.closing(usb_helpers.Receiver(device, speed)) as receiver:
            idle_threads = harness.threads(program)
            usb_helpers.pick(program, index)
            harness.wait_for(lambda: any(t.startswith("Connected to ")
                                         for t in program.texts("label")),
                             15, what="the connection")
            worker = harness.wait_for(lambda: harness.threads(program) - idle_threads, 5,
                                      what="the reader worker")
            yield program, window, receiver, worker


def _picked(program, entry_index, connected_prefix):
    """Picks the entry at `entry_index` and waits for the connection: the ids
    of the threads that the pick started."""
    idle_threads = harness.threads(program)
    usb_helpers.pick(program, entry_index)
    harness.wait_for(lambda: any(t.startswith("Connected to " + connected_prefix)
                                 for t in program.texts("label")), 20, what="the connection")
    return harness.wait_for(lambda: harness.threads(program) - idle_threads, 5,
                            what="the reader worker")


@contextlib.contextmanager
def reading_gpsd(display):
    """gpsd reading a pseudo-terminal (net_helpers.Pty), and the program with
    gpsd's entry picked: (program, window, pty, worker)."""
    with contextlib.closing(net_helpers.Pty()) as pty, \
            contextlib.closing(net_helpers.Gpsd(pty.path)), launched(display) as program:
        window = usb_helpers.open_receiver_window(program)
        listed = usb_helpers.entries(program)
        index = next(i for i, e in enumerate(listed) if e.startswith("gpsd://"))
        yield program, window, pty, _picked(program, index, "gpsd://")


class UdpSender:
    """A UDP socket connected to the program's port: each write one datagram."""

    def __init__(self, port):
        import socket
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.connect(("127.0.0.1", port))
        self.fd = self.socket.fileno()

    def close(self):
        self.socket.close()


@contextlib.contextmanager
def reading_udp(display, port=10110):
    """The program listening for NMEA on UDP `port`, picked in its dialog:
    (program, window, sender, worker)."""
    with launched(display) as program, contextlib.closing(UdpSender(port)) as sender:
        window = usb_helpers.open_receiver_window(program)
        net_helpers.network_dialog(program)
        idle_threads = harness.threads(program)
        net_helpers.fill_network_dialog(program, port=str(port), udp=True)
        harness.wait_for(lambda: any(t.startswith("Connected to NMEA over UDP")
                                     for t in program.texts("label")), 20, what="listening")
        worker = harness.wait_for(lambda: harness.threads(program) - idle_threads, 5,
                                  what="the reader worker")
        yield program, window, sender, worker
