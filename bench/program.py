"""The program under measurement: which binary, and how each bench starts it
under Xvfb and gets it to the point it measures. Each returns a harness
Program, which its caller closes (contextlib.closing); one that fails on the
way is closed here."""

import contextlib
import os
import time

from shared import FEED_PORT, HERE, harness  # first: the harness's directory on the path
import usb_helpers
from phone_helpers import LAN_ADDRESS, decode

BINARY = os.environ.get("TARNWICK_BIN",
                        os.path.join(os.path.dirname(HERE), "build", "release", "tarnwick"))


def launch(display, prefix=()):
    """The program, its chooser not yet answered."""
    return harness.Program(display, binary=BINARY, prefix=prefix)


def start(display, button, prefix=()):
    """The program with `button` (harness.USB or harness.PHONE) picked in the
    chooser and its feed listening."""
    program = launch(display, prefix)
    try:
        program.choose(button)
        harness.wait_for(harness.listening, what="the feed")
    except BaseException:
        program.close()
        raise
    time.sleep(1)  # the source window's first paint, out of the way of the figures
    return program


def open_pairing(display, prefix=()):
    """The program in phone mode, and the token read off its QR code."""
    program = launch(display, prefix)
    try:
        window = program.choose(harness.PHONE)
        [link] = harness.wait_for(lambda: decode(program.screenshot(window)), what="the QR code")
        _, _, token = link.rpartition("/")
        harness.wait_for(lambda: harness.listening(FEED_PORT, LAN_ADDRESS), what="the endpoint")
        harness.wait_for(harness.listening, what="the feed")
    except BaseException:
        program.close()
        raise
    return program, token


@contextlib.contextmanager
def reading(display, speed=None):
    """The program with its receiver window up and the first listed /dev/ttyS*
    picked, a simulated receiver at `speed` (usb_helpers.Receiver) bound over
    it, which has sent nothing yet: (program, window, receiver, worker), the
    worker being the ids of the threads that the pick started. Both end with
    the block."""
    with contextlib.ExitStack() as stack:
        program = stack.enter_context(contextlib.closing(launch(display)))
        window = usb_helpers.open_receiver_window(program)
        listed = usb_helpers.entries(program)
        index = next(i for i, e in enumerate(listed) if e.startswith("/dev/ttyS"))
        device, _, _ = listed[index].partition(": ")
        receiver = stack.enter_context(contextlib.closing(usb_helpers.Receiver(device, speed)))
        idle_threads = harness.threads(program)
        usb_helpers.pick(program, index)
        harness.wait_for(lambda: any(t.startswith("Connected to ") for t in program.texts("label")),
                         15, what="the connection")
        worker = harness.wait_for(lambda: harness.threads(program) - idle_threads, 5,
                                  what="the reader worker")
        yield program, window, receiver, worker
