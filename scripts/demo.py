#!/usr/bin/env python3
"""Tarnwick at work on a machine without a display.

Runs the real program on a virtual X server (Xvfb), chooses its USB source and
picks the first listed serial port in its window, through the same means as
the end-to-end tests (xdotool and the accessibility bus). A pseudo-terminal,
bind-mounted over that serial device inside a private mount namespace, stands
in for a GPS receiver and replays a walk once a second, for ever, dated from
the clock as a live receiver's sentences are. The network is the host's, so
the feed is on this machine's 127.0.0.1:8888.

Needs root, for the mount namespace. Ctrl-C, SIGTERM or SIGHUP, or the end of
the process that started it (make), stops everything it started and removes
its temporary files; the exit status is then 0.

Usage: demo.py BINARY
"""

import datetime
import os
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import harness  # noqa: E402
import usb_helpers  # noqa: E402

TRACK = os.path.join(SOURCE, "tests", "data", "demo_track.nmea")
FEED = "http://127.0.0.1:8888/tarnwick.kml"
TRACK_FEED = "http://127.0.0.1:8888/tarnwick-track.kml"
SCREENSHOT_EVERY = 3  # seconds


class Stop(Exception):
    """A signal asked the demonstration to end."""


def _stop(signum, frame):
    raise Stop()


def seconds_of(track):
    """The track's sentences, one list per second: each starts at an RMC."""
    seconds = []
    with open(track, "rb") as f:
        for line in f.read().splitlines(keepends=True):
            if line[3:6] == b"RMC" or not seconds:
                seconds.append([])
            seconds[-1].append(line)
    return seconds


def shifted(line, by):
    """The sentence with its UTC time (and date, in an RMC) `by` later, and its
    checksum made anew."""
    body = line.decode("ascii").strip().lstrip("$").split("*")[0]
    fields = body.split(",")
    kind = fields[0][2:]
    if kind not in ("RMC", "GGA") or not fields[1]:
        return line
    clock = fields[1]
    day = fields[9] if kind == "RMC" else "010100"
    when = datetime.datetime.strptime(day + clock[:6], "%d%m%y%H%M%S") + by
    fields[1] = when.strftime("%H%M%S") + clock[6:]
    if kind == "RMC":
        fields[9] = when.strftime("%d%m%y")
    return usb_helpers.sentence(",".join(fields))


def recorded_at(seconds):
    """When the track's first fix was recorded, in UTC."""
    fields = next(line for line in seconds[0] if line[3:6] == b"RMC").decode("ascii").split(",")
    return datetime.datetime.strptime(fields[9] + fields[1][:6], "%d%m%y%H%M%S")


def replay(track):
    """The track's seconds, looped for ever, dated as a live receiver dates
    them, from the clock: the first second now, each lap's times and dates on
    by the lap's length, so that the receiver's clock keeps going."""
    seconds = seconds_of(track)
    lap = datetime.timedelta(seconds=len(seconds))
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    since = now - recorded_at(seconds)
    laps = 0
    while True:
        for batch in seconds:
            yield b"".join(shifted(line, since + laps * lap) for line in batch)
        laps += 1


def save_screenshot(program, window, path):
    """The receiver window as a PNG, replaced whole, so that a viewer never
    reads half a file."""
    partial = path + ".partial.png"
    program.screenshot(window).save(partial)
    os.replace(partial, path)


def start(binary, stack):
    """Everything up to a connected receiver window: (program, window,
    receiver). Each part goes on `stack` as it starts, to be stopped last first."""
    display = harness.Display()
    stack.append(display.close)
    # The source tree's files directory holds the window icon, which the
    # unpackaged program looks for in its working directory.
    program = harness.Program(display, binary=binary, cwd=os.path.join(SOURCE, "files"))
    window = None
    stack.append(lambda: end_program(program, window))
    window = program.choose(harness.USB)
    listed = usb_helpers.entries(program)
    if len(listed) < 2:
        raise SystemExit("The system lists no serial device for the receiver to stand in for.")
    device = listed[1].split(": ")[0]
    receiver = usb_helpers.Receiver(device)
    stack.append(receiver.close)
    usb_helpers.pick(program, 1)
    program.wait_text(lambda t: t.startswith("Connected to "), role="label", timeout=15,
                      what="the receiver window to connect")
    harness.wait_for(harness.listening, what="the feed")
    return program, window, receiver, device


def end_program(program, window):
    """Closes the window, as its user would, so that the program ends by itself
    and lets go of its port; kills it only if it does not."""
    if program.proc.poll() is None and window is not None:
        try:
            program.close_window(window)
            program.wait_exit(5)
        except Exception:
            pass
    program.close()


def announce(device, screenshot):
    print(f"No display here: Tarnwick runs on a virtual X server, reading a simulated GPS\n"
          f"receiver on {device} that replays a walk, once a second, for ever.\n"
          f"  The feed:  {FEED}\n"
          f"  Try:       curl {FEED}\n"
          f"  The track: {TRACK_FEED}\n"
          f"  The receiver window, refreshed every {SCREENSHOT_EVERY} s: {screenshot}\n"
          f"Ctrl-C stops it.", flush=True)


def run(binary):
    workdir = tempfile.mkdtemp(prefix="tarnwick-demo-")
    screenshot = os.path.join(workdir, "receiver.png")
    stack = [lambda: shutil.rmtree(workdir, ignore_errors=True)]
    try:
        program, window, receiver, device = start(binary, stack)
        save_screenshot(program, window, screenshot)
        announce(device, screenshot)
        tick = time.monotonic()
        for second, batch in enumerate(replay(TRACK)):
            receiver.send(batch)
            if second % SCREENSHOT_EVERY == 1:
                save_screenshot(program, window, screenshot)
            if program.proc.poll() is not None:
                raise SystemExit("Tarnwick ended: " + " ".join(program.output()))
            tick += 1
            time.sleep(max(0.0, tick - time.monotonic()))
    except Stop:
        return 0
    finally:
        # Once stopping, further signals wait for the stop to finish.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        while stack:
            stack.pop()()


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("There is no display here, so make run would show Tarnwick at work on a\n"
              "virtual one, with a simulated GPS receiver; that needs root (a private mount\n"
              "namespace, in which the receiver stands in for a serial device).\n"
              "Run it as root (sudo make run), or from a desktop session.", file=sys.stderr)
        return 1
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _stop)
    # Should make (or whatever started this) be killed, this stops too.
    harness.die_with_parent()
    try:
        harness.isolate(network=False)
        if harness.listening():
            print("Something already listens on 127.0.0.1:8888, the feed's port.",
                  file=sys.stderr)
            return 1
        usb_helpers.private_lock_dir()
        return run(binary)
    except Stop:
        return 0


if __name__ == "__main__":
    sys.exit(main())
