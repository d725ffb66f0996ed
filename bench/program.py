"""The program under measurement: which binary, and how each bench starts it
under Xvfb and gets it to the point it measures."""

import os
import time

import harness
from phone_helpers import LAN_ADDRESS, decode

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("TARNWICK_BIN", os.path.join(ROOT, "build", "release", "tarnwick"))
USB = "USB GPS receiver (NMEA)"
PHONE = "Phone running Tarnwick Mobile"


def start(display, button, prefix=()):
    """The program with `button` picked in the chooser and its feed listening."""
    program = harness.Program(display, binary=BINARY, prefix=prefix)
    program.wait_window()
    program.click(program.find("push button", button))
    harness.wait_for(harness.listening, what="the feed")
    time.sleep(1)  # the source window's first paint, out of the way of the figures
    return program


def open_pairing(display, prefix=()):
    """The program in phone mode, and the token read off its QR code."""
    program = harness.Program(display, binary=BINARY, prefix=prefix)
    chooser = program.wait_window()
    program.click(program.find("push button", PHONE))
    harness.wait_for(lambda: chooser not in program.windows(), what="the chooser to go")
    window = program.wait_window()
    program.wait_text(lambda t: t == "Waiting for location", what="the pairing window")
    links = harness.wait_for(lambda: decode(program.screenshot(window)), what="the QR code")
    token = links[0].rsplit("/", 1)[1]
    harness.wait_for(lambda: harness.listening(8888, LAN_ADDRESS), what="the endpoint")
    harness.wait_for(harness.listening, what="the feed")
    return program, token
