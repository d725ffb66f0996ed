"""End-to-end harness: the real Tarnwick binary in a real X server.

Each test script runs in network and mount namespaces of its own (the script
re-executes itself under unshare), so port 8888 and any bind mounts are private
to it. Inside, it starts Xvfb, a D-Bus session with the accessibility bus, and
the program. Input goes through xdotool, as a user's would; widget texts are
read through the accessibility bus, as a screen reader reads them.
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BIN = os.environ.get("TARNWICK_BIN", "")
SOURCE = os.environ.get("TARNWICK_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
BUILD = os.environ.get("TARNWICK_BUILD", "")
FEED = "http://127.0.0.1:8888"


def isolate():
    """Re-run this script in private network and mount namespaces, once."""
    if os.environ.get("TARNWICK_ISOLATED") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, TARNWICK_ISOLATED="1")
    os.execvpe("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                           sys.executable, "-B"] + sys.argv, env)


def add_dummy_lan(address="10.200.9.1/24"):
    """Gives this namespace a LAN address and a default route on a veth pair
    whose other end stays here, unused: the phone endpoint then finds an address
    to listen on, and nothing leaves the namespace."""
    for command in (["ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"],
                    ["ip", "addr", "add", address, "dev", "lan0"],
                    ["ip", "link", "set", "lan0", "up"],
                    ["ip", "link", "set", "lan1", "up"],
                    ["ip", "route", "add", "default", "dev", "lan0"]):
        subprocess.run(command, check=True)


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class Display:
    """An Xvfb server plus a D-Bus session with the accessibility bus."""

    def __init__(self, dpi=None, randr=False, size="1280x1024x24"):
        self.runtime = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        os.chmod(self.runtime, 0o700)
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp",
                "-noreset"]
        if dpi:
            args += ["-dpi", str(dpi)]
        if randr:
            args += ["-extension", "RANDR"]
        self.xvfb = subprocess.Popen(args, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        self.name = f":{number}"
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True)
        address, pid = bus.stdout.split()[:2]
        self.bus_pid = int(pid)
        self.env = dict(os.environ, DISPLAY=self.name, DBUS_SESSION_BUS_ADDRESS=address,
                        XDG_RUNTIME_DIR=self.runtime, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="0")
        self.env.pop("QT_SCALE_FACTOR", None)
        self.a11y = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                     env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        # The accessibility client library of this process talks to the same bus.
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                   "XDG_RUNTIME_DIR")})
        time.sleep(0.3)

    def x(self):
        """This process's one Xlib connection to the display (python-xlib cannot
        open a second one in the same process once it has seen RANDR)."""
        if not getattr(self, "_x", None):
            from Xlib import display as xdisplay
            self._x = xdisplay.Display(self.name)
        return self._x

    def close(self):
        if getattr(self, "_x", None):
            self._x.close()
            self._x = None
        for proc in (self.a11y, self.xvfb):
            proc.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(5)
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.bus_pid, signal.SIGTERM)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def xdotool(self, *args):
        """xdotool's output, line by line."""
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              text=True).stdout.splitlines()

    def screenshot(self, box=None):
        from PIL import ImageGrab
        image = ImageGrab.grab(xdisplay=self.name)
        return image.crop(box) if box else image


class Program:
    """One run of the binary on a Display."""

    def __init__(self, display, binary=None, cwd=None, args=(), prefix=()):
        self.display = display
        self.cwd = cwd or tempfile.mkdtemp(prefix="tarnwick-cwd-")
        self.stderr_file = tempfile.TemporaryFile()
        self.stdout_file = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([*prefix, binary or BIN, *args], cwd=self.cwd,
                                     env=display.env, stdout=self.stdout_file,
                                     stderr=self.stderr_file)
        self._app = None

    # --- the process ---------------------------------------------------------
    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        """Ends the run, if it still goes on, and lets go of its output files."""
        self.kill()
        for f in (self.stdout_file, self.stderr_file):
            f.close()

    def output(self):
        """What the program printed, on standard output and standard error."""
        text = []
        for f in (self.stdout_file, self.stderr_file):
            f.seek(0)
            text.append(f.read().decode(errors="replace"))
        return text

    # --- windows through X ---------------------------------------------------
    def windows(self):
        """Mapped top-level windows of this run of the program, by WM_CLASS."""
        return self.display.xdotool("search", "--all", "--onlyvisible", "--pid", self.proc.pid,
                                    "--classname", "^tarnwick$")

    def wait_window(self, title="Tarnwick", timeout=15):
        def find():
            for w in self.windows():
                if self.title(w) == title:
                    return w
            return None
        return wait_for(find, timeout, what=f"a window titled {title!r}")

    def title(self, window):
        return (self.display.xdotool("getwindowname", window) or [""])[0] if window else ""

    def x_window(self, window):
        d = self.display.x()
        return d, d.create_resource_object("window", int(window))

    def wm_class(self, window):
        return self.x_window(window)[1].get_wm_class()

    def size_hints(self, window):
        hints = self.x_window(window)[1].get_wm_normal_hints()
        return (hints.min_width, hints.min_height, hints.max_width, hints.max_height)

    def has_icon(self, window):
        d, w = self.x_window(window)
        prop = w.get_full_property(d.intern_atom("_NET_WM_ICON"), 0)
        return bool(prop and len(prop.value) > 2)

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        d, w = self.x_window(window)
        g = w.get_geometry()
        origin = w.translate_coords(d.screen().root, 0, 0)
        return (-origin.x, -origin.y, g.width, g.height)

    def close_window(self, window):
        """What the window manager's close button does: WM_DELETE_WINDOW."""
        from Xlib import X, protocol
        d, w = self.x_window(window)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        d.flush()

    def screenshot(self, window):
        x, y, width, height = self.geometry(window)
        return self.display.screenshot((x, y, x + width, y + height))

    # --- widgets through the accessibility bus --------------------------------
    def _application(self):
        import pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            with contextlib.suppress(Exception):
                if app and app.get_process_id() == self.proc.pid:
                    app.set_cache_mask(0)  # read every text afresh
                    return app
        return None

    def widgets(self):
        """Every showing widget as (role, text, accessible), window by window."""
        import pyatspi
        app = wait_for(self._application, 15, what="the program on the accessibility bus")
        found = []

        def walk(node):
            try:
                node.clear_cache()
                showing = node.getState().contains(pyatspi.STATE_SHOWING)
                role, name = node.getRoleName(), node.name
                children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            except Exception:
                return
            if not showing:
                return
            found.append((role, name, node))
            for child in children:
                if child is not None:
                    walk(child)

        for i in range(app.childCount):
            walk(app.getChildAtIndex(i))
        return found

    def texts(self, role=None):
        return [name for r, name, _ in self.widgets() if role is None or r == role]

    def wait_text(self, predicate, role=None, timeout=10, what="a text"):
        return wait_for(lambda: next((t for t in self.texts(role) if predicate(t)), None),
                        timeout, what=what)

    def find(self, role, name, timeout=10):
        return wait_for(lambda: next((a for r, n, a in self.widgets() if r == role and n == name),
                                     None), timeout, what=f"{role} {name!r}")

    def click(self, accessible):
        """Clicks the middle of a widget with the mouse pointer."""
        import pyatspi
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = box.x + box.width // 2, box.y + box.height // 2
        self.display.xdotool("mousemove", "--sync", x, y)
        time.sleep(0.05)
        self.display.xdotool("click", "1")


# --- the feed and other sockets ------------------------------------------------
def fetch(path, method="GET", host=None, data=None, url=FEED):
    """(status, headers, body) of one request; errors are answers too."""
    request = urllib.request.Request(url + path, method=method, data=data)
    if host is not None:
        request.add_header("Host", host)
    try:
        with urllib.request.urlopen(request, timeout=5) as reply:
            return reply.status, dict(reply.headers), reply.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def listening(port=8888, address="127.0.0.1"):
    with contextlib.closing(socket.socket()) as s:
        s.settimeout(0.5)
        return s.connect_ex((address, port)) == 0


def placeholder():
    return (b"<?xml version='1.0' encoding='us-ascii'?><kml xmlns=\"http://www.opengis.net/kml/2.2\""
            b" xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document><name>Tarnwick (waiting for"
            b" phone)</name><description>Tarnwick Desktop waiting for connection from phone"
            b"</description><open>1</open></Document></kml>")


class ProgramTest(unittest.TestCase):
    """A fresh Display for the test class, a fresh Program per test."""

    display_options = {}

    @classmethod
    def setUpClass(cls):
        cls.display = Display(**cls.display_options)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, **options):
        program = Program(self.display, **options)
        self.addCleanup(program.close)
        return program

    def assertQuietExit(self, program, timeout=15):
        """The process ends by itself with status 0 and prints nothing."""
        status = program.wait_exit(timeout)
        out, err = program.output()
        self.assertEqual((status, out, err), (0, "", ""))


def main():
    isolate()
    unittest.main(verbosity=2)
