"""make run on a machine without a display: the demonstration of the real
program, started through the same script as make starts it, with no display,
then stopped as a user or a killed make stops it."""

import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import fetch, process_parents as parents, wait_for
from test_track import lines_of, ogr_geometry
from usb_helpers import sentence

TRACK = os.path.join(harness.DATA, "demo_track.nmea")
COORDINATES = re.compile(rb"<coordinates>([^<]*)</coordinates>")
SCREENSHOT = re.compile(r"refreshed every \d+ s: (\S+)")


def demo_positions():
    """(lon, lat) of each RMC of the demo track, in degrees."""
    def degrees(value, hemisphere, width):
        whole = int(value[:width]) + float(value[width:]) / 60
        return -whole if hemisphere in ("S", "W") else whole
    with open(TRACK) as f:
        fields = [line.split(",") for line in f if line[3:6] == "RMC"]
    return [(degrees(f[5], f[6], 3), degrees(f[3], f[4], 2)) for f in fields]


def stage():
    """A copy of what make run runs, in a directory of its own that every user
    may enter and whose name has a space, as a checkout's may: the scripts, the
    end-to-end helpers that the demonstration imports, its track, the icon and
    the binary. The checkout itself may lie where only root can enter (root's
    home)."""
    tree = tempfile.mkdtemp(prefix="tarnwick demo-")
    for part in ("scripts", "tests/e2e", "tests/data", "files"):
        shutil.copytree(os.path.join(harness.SOURCE, part), os.path.join(tree, part),
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(harness.BIN, os.path.join(tree, "tarnwick"))
    subprocess.run(["chmod", "-R", "a+rX", tree], check=True)
    return tree


def headless_env(tree):
    """This environment without a display, and not yet in a namespace of the
    demonstration's own, with the copy `tree` as its source tree."""
    env = dict(os.environ, TARNWICK_SOURCE=tree)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "TARNWICK_ISOLATED", "TARNWICK_PRIVATE_TMP",
                 "TARNWICK_BIN", "TARNWICK_BUILD"):
        env.pop(name, None)
    return env


def descendants(pid):
    """The pids of every process below `pid`."""
    tree = parents()
    found, frontier = set(), {pid}
    while frontier:
        frontier = {child for child, parent in tree.items() if parent in frontier} - found
        found |= frontier
    return found


def running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def read_until(pipe, pattern, timeout=60):
    """What the pipe carries up to the first line that matches `pattern`."""
    text, deadline = "", time.monotonic() + timeout
    while not re.search(pattern, text):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            raise AssertionError(f"timed out waiting for {pattern!r}; got {text!r}")
        chunk = os.read(pipe.fileno(), 4096).decode()
        if not chunk:
            raise AssertionError(f"the output ended before {pattern!r}; got {text!r}")
        text += chunk
    return text


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # This namespace's own /tmp (harness.main), laid out as a host's, so
        # that whatever the demonstration leaves in it shows.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        tree = stage()
        cls.run_sh = os.path.join(tree, "scripts", "run.sh")
        cls.binary = os.path.join(tree, "tarnwick")
        cls.env = headless_env(tree)
        # The demonstration's orphans become this process's children: none
        # escapes the count of what is left.
        harness.become_subreaper()

    def test_the_track_is_whole_sentences_with_their_checksums_a_second_apart(self):
        with open(TRACK, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        for line in lines:
            self.assertEqual(line, sentence(line[1:line.index(b"*")].decode()))
        times = [line.split(b",")[1] for line in lines if line[3:6] == b"RMC"]
        self.assertGreater(len(times), 60)
        self.assertEqual(len(set(times)), len(times))

    def temporary_files(self):
        return sorted(os.listdir("/tmp")) + sorted(os.listdir("/tmp/.X11-unix"))

    def check_demonstration(self, stop):
        """Starts the demonstration under a parent standing in for make, checks
        that the feed's position moves and the screenshot is refreshed, then
        `stop(make, demo pid)`; everything it started is gone afterwards."""
        before = self.temporary_files()
        make = subprocess.Popen([sys.executable, "-c", "import subprocess, sys; "
                                 "sys.exit(subprocess.run(sys.argv[1:]).returncode)",
                                 "bash", self.run_sh, self.binary], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(make.stderr.close)
        self.addCleanup(make.stdout.close)
        self.addCleanup(make.kill)
        demo = wait_for(lambda: [p for p, parent in parents().items() if parent == make.pid],
                        what="the demonstration")[0]
        out = read_until(make.stdout, r"refreshed every \d+ s: \S+\n")
        self.assertIn("curl http://127.0.0.1:8888/tarnwick.kml", out)
        self.assertIn("http://127.0.0.1:8888/tarnwick.kml", out)

        def position():
            status, _, body = fetch("/tarnwick.kml")
            found = COORDINATES.search(body) if status == 200 else None
            return found and found.group(1)
        first = wait_for(position, what="a position in the feed")
        wait_for(lambda: position() not in (None, first), what="the position to move")
        self.assertIn(f"The track: {harness.FEED}/tarnwick-track.kml", out)

        # The walk so far as GDAL reads the track: a line whose points are the
        # demo's positions, in order (those under 5 m from the last one left out).
        def line():
            found = ogr_geometry(fetch("/tarnwick-track.kml")[2])
            return found and len(lines_of(found[0])[0]) >= 2 and lines_of(found[0])
        walked = [p for part in wait_for(line, 30, what="a line on the track") for p in part]
        replayed = iter(demo_positions())
        for point in walked:
            self.assertTrue(any(abs(point[0] - lon) < 1e-6 and abs(point[1] - lat) < 1e-6
                                for lon, lat in replayed), f"{point} in the demo's order")

        screenshot = SCREENSHOT.search(out).group(1)
        with open(screenshot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        taken = os.stat(screenshot).st_mtime_ns
        wait_for(lambda: os.stat(screenshot).st_mtime_ns != taken, 15,
                 what="the screenshot to be refreshed")

        started = descendants(demo)
        self.assertTrue(started, "the demonstration started nothing")
        status = stop(make, demo)
        self.assertEqual(status, 0)
        self.assertEqual([pid for pid in started if running(pid)], [],
                         "processes of the demonstration outlived it")
        # A daemon that a bus started may end only once it sees its bus gone;
        # as this process's child it ends all the same.
        wait_for(lambda: not [pid for pid, parent in parents().items()
                              if parent == os.getpid() and running(pid)], 5,
                 what="orphans of the demonstration to end")
        self.assertEqual(self.temporary_files(), before, "files left in /tmp")
        with contextlib.suppress(ChildProcessError):
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass

    def test_sigterm_stops_everything_it_started(self):
        def sigterm(make, demo):
            os.kill(demo, signal.SIGTERM)
            return make.wait(30)
        self.check_demonstration(sigterm)

    def test_killing_make_stops_everything_it_started(self):
        def kill_make(make, demo):
            make.kill()
            make.wait()
            # The demonstration is this process's child now.
            ended = wait_for(lambda: (e := os.waitpid(demo, os.WNOHANG))[0] and e, 30,
                             what="the demonstration to end")
            return os.waitstatus_to_exitcode(ended[1])
        self.check_demonstration(kill_make)

    def test_without_root_it_says_it_needs_root(self):
        done = subprocess.run(harness.as_user_prefix(65534) + ["bash", self.run_sh, self.binary],
                              env=self.env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("needs root", done.stderr)
        self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    harness.main()
