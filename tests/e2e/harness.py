"""End-to-end harness: the real Tarnwick binary in a real X server.

Each test script runs in network and mount namespaces of its own (the script
re-executes itself under unshare), so port 8888 and any bind mounts are private
to it. Inside, it starts Xvfb, a D-Bus session with the accessibility bus, and
the program. Input goes through xdotool, as a user's would; widget texts are
read through the accessibility bus, as a screen reader reads them. Weston runs
the program as a Wayland client instead, on Wayland's own terms.
"""

import contextlib
import ctypes
import functools
import os
import re
import shutil
import signal
import socket
import stat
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
DATA = os.path.join(SOURCE, "tests", "data")

# The chooser's buttons, and a widget that shows each source's window is up.
USB = "USB GPS receiver (NMEA)"
PHONE = "Phone running Tarnwick Mobile"
# The record control that each source window shows below its own widgets.
RECORD = ("push button", "Record track\u2026")
SOURCE_WINDOWS = {USB: ("push button", "Refresh device list"),
                  PHONE: ("label", "Waiting for location")}


def isolate(network=True):
    """Re-run this script in a private mount namespace, and a network namespace
    of its own unless `network` is false, once."""
    if os.environ.get("TARNWICK_ISOLATED") == "1":
        if network:
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, TARNWICK_ISOLATED="1")
    namespaces = ["--net", "--mount"] if network else ["--mount"]
    os.execvpe("unshare", ["unshare", *namespaces, "--propagation", "private", "--",
                           sys.executable, "-B"] + sys.argv, env)


def private_tmp():
    """Gives this namespace a /tmp of its own, once: a tmpfs, which goes with the
    namespace however the test ends, so that nothing a test leaves there outlives
    it. A checkout or build under /tmp stays in view: the entry of the host's
    /tmp that holds it is bind-mounted into the new one. Only in a namespace of
    our own (isolate)."""
    if os.environ.get("TARNWICK_ISOLATED") != "1" or os.environ.get("TARNWICK_PRIVATE_TMP"):
        return
    entries = set()
    for path in (SOURCE, BUILD, BIN):
        parts = os.path.relpath(os.path.realpath(path), "/tmp").split(os.sep) if path else [".."]
        if parts[0] not in ("..", "."):
            entries.add(parts[0])
    host_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tarnwick-tmp", "/tmp"],
                       check=True)
        for entry in entries:
            os.mkdir(os.path.join("/tmp", entry))
            # Through the descriptor, which still reaches the host's /tmp; taken
            # as it is, not resolved by mount to the new /tmp.
            subprocess.run(["mount", "--no-canonicalize", "--bind",
                            f"/proc/{os.getpid()}/fd/{host_tmp}/{entry}",
                            os.path.join("/tmp", entry)], check=True)
    finally:
        os.close(host_tmp)
    os.environ["TARNWICK_PRIVATE_TMP"] = "1"


def die_with_parent(sig=signal.SIGTERM):
    """Has the kernel send `sig` to this process when its parent goes; SIGTERM
    at once if the parent has gone already."""
    parent = os.getppid()
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
    if os.getppid() != parent:
        os.kill(os.getpid(), sig)


def spawn(args, **options):
    """A child process in a process group of its own (a terminal's Ctrl-C
    reaches only its parent, which stops it), ended by SIGTERM should its parent
    die without stopping it."""
    return subprocess.Popen(args, process_group=0, preexec_fn=die_with_parent, **options)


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


def as_user_prefix(uid):
    """A command prefix that runs the command as `uid`, with no other groups. The
    change of user clears the signal for its parent's death: set it again."""
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--pdeathsig=TERM",
            "--"]


def stop(proc, timeout=5):
    """SIGTERM, then SIGKILL after `timeout` seconds, to one child; reaps it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def stop_with_children(procs, what):
    """Stops `procs`, in that order, and the processes they started (Xwayland,
    helpers), which the test reaps: each is given a few seconds to go once
    its parent has gone, and then killed."""
    parents = {proc.pid for proc in procs}
    children = [pid for pid, parent in process_parents().items() if parent in parents]
    for proc in procs:
        stop(proc)
    for pid in children:
        with contextlib.suppress(ChildProcessError):
            try:
                wait_for(lambda: os.waitpid(pid, os.WNOHANG)[0], 5, what=f"{what}'s {pid}")
            except AssertionError:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)


def become_subreaper():
    """Makes this process the parent of every orphan among its descendants, so
    that it can wait for processes that others started and left."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def process_parents():
    """{pid: parent pid} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                with open(f"/proc/{entry}/stat") as f:
                    found[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
    return found


def cpu_seconds(pid):
    """The CPU time that process `pid` has used, user and system, its threads'
    all together."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def threads(program):
    """The ids of the threads of a running process: a Program, or anything
    else that holds its Popen as `proc`."""
    return set(os.listdir(f"/proc/{program.proc.pid}/task"))


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


X_SOCKETS = "/tmp/.X11-unix"


def private_x_sockets():
    """Gives this mount namespace a directory of X sockets of its own, once.

    An X server listens on an abstract socket, which is private to the network
    namespace, and on a socket file in /tmp/.X11-unix, which namespaces share.
    Two servers of the same display number in two namespaces (one with a /tmp
    of its own misses the other's lock file) replace each other's socket file,
    and a client that takes the file (python-xlib) meets the other server. Only
    in a namespace of our own (isolate)."""
    if os.environ.get("TARNWICK_ISOLATED") != "1" or os.path.ismount(X_SOCKETS):
        return
    os.makedirs(X_SOCKETS, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tarnwick-x11", X_SOCKETS],
                   check=True)


class Display:
    """An Xvfb server plus a D-Bus session with the accessibility bus.

    With `bus_user` (a uid), the two buses run as that user, and let root in
    too: programs of that user (Program's `user`) and of root share them, and
    this process, root, reads the widgets of both.

    `xft_dpi` is the resolution the desktop asks for (Xft.dpi in the X
    resources, as GNOME's and KDE's settings write it for a scale of 125 % or
    150 %), and `environment` holds variables of the programs' own."""

    def __init__(self, dpi=None, randr=False, size="1280x1024x24", bus_user=None, xft_dpi=None,
                 environment=None):
        private_x_sockets()
        self.runtime = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        os.chmod(self.runtime, 0o700)
        self.bus_user = bus_user
        self.user_runtime = None
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp",
                "-noreset"]
        if dpi:
            args += ["-dpi", str(dpi)]
        if randr:
            args += ["-extension", "RANDR"]
        self.xvfb = spawn(args, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name, XDG_RUNTIME_DIR=self.runtime,
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                        NO_AT_BRIDGE="0")
        for name in ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"):
            self.env.pop(name, None)
        self.env.update(environment or {})
        if xft_dpi:
            self._set_resources(f"Xft.dpi:\t{xft_dpi}\n")
        bus_env, as_user = self.env, ()
        if bus_user is not None:
            self.user_runtime = tempfile.mkdtemp(prefix="tarnwick-xdg-user-")
            os.chown(self.user_runtime, bus_user, bus_user)
            bus_env = dict(self.env, XDG_RUNTIME_DIR=self.user_runtime, HOME=self.user_runtime)
            as_user = as_user_prefix(bus_user)
        read_fd, write_fd = os.pipe()
        self.bus = spawn([*as_user, "dbus-daemon", "--nofork", f"--print-address={write_fd}",
                          f"--config-file={self._bus_config()}"], env=bus_env,
                         pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            address = pipe.readline().strip()
        self.bus_pid = self.bus.pid
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        bus_env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.user_env = bus_env if bus_user is not None else None
        self.a11y = spawn([*as_user, "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                          env=bus_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The accessibility client library of this process talks to the same bus.
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                   "XDG_RUNTIME_DIR")})
        time.sleep(0.3)

    def _set_resources(self, text):
        """The X resources of the screen (RESOURCE_MANAGER), as xrdb sets them."""
        d = self.x()
        root = d.screen().root
        root.change_property(d.intern_atom("RESOURCE_MANAGER"), d.intern_atom("STRING"), 8,
                             text.encode())
        d.sync()

    def _bus_config(self):
        """The session bus's own configuration, plus root for a bus of another user."""
        path = os.path.join(self.user_runtime or self.runtime, "session.conf")
        extra = '<policy context="default"><allow user="root"/></policy>' \
            if self.bus_user is not None else ""
        with open(path, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
                    f'<busconfig><include>/usr/share/dbus-1/session.conf</include>{extra}'
                    '</busconfig>')
        os.chmod(path, 0o644)
        return path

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
        for proc in (self.a11y, self.bus, self.xvfb):
            stop(proc)
        for path in (self.runtime, self.user_runtime):
            if path:
                shutil.rmtree(path, ignore_errors=True)

    def xdotool(self, *args):
        """xdotool's output, line by line."""
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              text=True).stdout.splitlines()

    def screenshot(self, box=None):
        from PIL import ImageGrab
        image = ImageGrab.grab(xdisplay=self.name)
        return image.crop(box) if box else image


class Weston:
    """Weston, the Wayland compositor, with the buses of a Display: a Program
    started on it is a Wayland client, as in a Wayland session of a Debian
    desktop, and never sees X.

    Weston runs on its X11 backend, in an Xvfb of its own. Its headless backend
    has no input: Weston 10's offers no seat at all (and Qt 6.4 crashes when it
    opens a list without one), and no input reaches a later one's. Here keys
    come from that X server through Weston's seat, as a keyboard's do; a pointer
    cannot aim, since no client knows where its windows are, so buttons are
    pressed through the accessibility bus (Program.press).

    Weston logs every Wayland message in its "proto" scope: the tests read there
    what the program told the compositor of its windows, and what the
    compositor told it of the output. The output has `scale` device pixels per
    logical pixel; the X server's 96 dpi give its physical size."""

    SOCKET = "tarnwick-wayland"
    # One Wayland message in the log (Weston 10 names a client by an address,
    # later ones by a name and a process id): client, direction ("rq" or "ev"),
    # interface, object id, message, arguments.
    MESSAGE = re.compile(r"\bclient (.+?) (rq|ev) (\w+)@(\d+)(?:,[^.(]*)?\.(\w+)\((.*)\)$")

    def __init__(self, scale=1, width=800, height=500):
        # Weston starts clients of its own (its shell's panel and background, an
        # on-screen keyboard), which end when it does: orphaned, they become this
        # process's children, for close() to reap.
        become_subreaper()
        self.x11 = Display(dpi=96, size=f"{width * scale + 200}x{height * scale + 200}x24")
        self.runtime, self.bus_user, self.user_env = self.x11.runtime, None, None
        self.log = os.path.join(self.runtime, "weston.log")
        config = os.path.join(self.runtime, "weston.ini")
        with open(config, "w") as f:
            # No panel, no lock screen and no blanking: the screen shows only
            # the program's windows, however long a test takes.
            f.write("[shell]\npanel-position=none\nlocking=false\n")
        self.weston = spawn(["weston", "--backend=x11-backend.so", "--use-pixman",
                             f"--width={width}", f"--height={height}", f"--scale={scale}",
                             f"--socket={self.SOCKET}", f"--config={config}", "--idle-time=0",
                             f"--log={self.log}", "--logger-scopes=log,proto"],
                            env=self.x11.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = dict(self.x11.env, WAYLAND_DISPLAY=self.SOCKET, QT_QPA_PLATFORM="wayland")
        del self.env["DISPLAY"]
        wait_for(lambda: self.weston.poll() is not None or self.x_window(), 15,
                 what="Weston's output")
        if self.weston.poll() is not None:
            raise AssertionError(f"weston ended at once: {self._log_text()[-2000:]}")
        # The X server's keys go to Weston from now on. Once: each change of the
        # X focus is Weston's seat losing the keyboard, and its clients with it.
        # The pointer waits in the output's bottom right corner: Weston draws its
        # cursor there, off what the tests read on the screen.
        self.x11.xdotool("windowfocus", "--sync", self.x_window())
        self.x11.xdotool("mousemove", "--window", self.x_window(), "--sync", width * scale - 1,
                         height * scale - 1)

    def close(self):
        clients = [pid for pid, parent in process_parents().items() if parent == self.weston.pid]
        stop(self.weston)
        for pid in clients:  # this process's children now
            try:
                wait_for(lambda: os.waitpid(pid, os.WNOHANG)[0], 5, what=f"Weston's client {pid}")
            except AssertionError:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except ChildProcessError:  # reaped already
                pass
        self.x11.close()

    def x_window(self):
        """The X window that shows Weston's output, once it is up."""
        return next(iter(self.x11.xdotool("search", "--class", "weston")), None)

    def key(self, *keys):
        """Keys typed on the seat's keyboard: Weston hands them to the window
        that it gave the keyboard focus."""
        self.x11.xdotool("key", "--delay", "50", *keys)

    def screenshot(self):
        """The output as Weston draws it, device pixel for device pixel."""
        return self.x11.screenshot()

    # --- what the compositor was told ------------------------------------------
    def log_mark(self):
        """Where the log stands: messages() from here on are of what comes next."""
        return os.path.getsize(self.log)

    def _log_text(self, start=0):
        with open(self.log, "rb") as f:
            f.seek(start)
            return f.read().decode(errors="replace")

    def messages(self, start=0, app_id="tarnwick"):
        """(direction, interface, id, message, arguments) of every Wayland message
        from `start` on to and from the first client that names its windows
        `app_id`."""
        parsed = [m.groups() for m in map(self.MESSAGE.search, self._log_text(start).splitlines())
                  if m]
        client = next((c for c, _, _, _, message, args in parsed
                       if message == "set_app_id" and args == f'"{app_id}"'), None)
        return [rest for c, *rest in parsed if c == client]

    def toplevels(self, start=0):
        """The program's top-level windows (xdg_toplevel) in the order it made
        them, each a dict: app_id, title, "bounds" (every (min, max) size it set,
        in turn), parent (the index of its parent, or None) and alive."""
        made, live = [], {}
        for direction, interface, number, message, args in self.messages(start):
            if direction != "rq":
                continue
            if interface == "xdg_surface" and message == "get_toplevel":
                new = re.search(r"xdg_toplevel@(\d+)", args).group(1)
                live[new] = len(made)
                made.append({"app_id": None, "title": None, "bounds": [], "min": None,
                             "parent": None, "alive": True})
            if interface != "xdg_toplevel" or number not in live:
                continue
            window = made[live[number]]
            if message == "set_app_id" or message == "set_title":
                window[message[4:]] = args[1:-1]
            elif message == "set_min_size":
                window["min"] = tuple(map(int, args.split(", ")))
            elif message == "set_max_size":
                window["bounds"].append((window["min"], tuple(map(int, args.split(", ")))))
            elif message == "set_parent":
                parent = re.search(r"xdg_toplevel@(\d+)", args)
                window["parent"] = live.get(parent.group(1)) if parent else None
            elif message == "destroy":
                window["alive"] = False
                del live[number]
        for window in made:
            del window["min"]
        return made

    def output(self, start=0):
        """What the compositor told the program of its output, as of the last
        time: (width, height) in millimetres, the current mode's (width,
        height) in device pixels, and the scale."""
        physical = mode = scale = None
        for direction, interface, _, message, args in self.messages(start):
            if direction != "ev" or interface != "wl_output":
                continue
            values = args.split(", ")
            if message == "geometry":
                physical = (int(values[2]), int(values[3]))
            elif message == "mode" and int(values[0]) & 1:  # the current mode
                mode = (int(values[1]), int(values[2]))
            elif message == "scale":
                scale = int(values[0])
        return physical, mode, scale


class Mutter:
    """GNOME's compositor, mutter, headless, with the buses of a Display (whose
    X server no one uses): a Program started on it is a Wayland client of a
    GNOME session. Its outputs are virtual monitors of `monitors` (width,
    height) each, side by side; gdctl sets their scales, as GNOME's settings
    do, and a screenshot comes through mutter's ScreenCast and PipeWire, as a
    screen recorder's does. The program logs every Wayland message it sends
    and receives (WAYLAND_DEBUG=client), which wayland_windows() reads. XDG_CURRENT_DESKTOP=GNOME gives mutter Debian's
    defaults for a GNOME session, fractional scaling among them. Buttons are
    pressed through the accessibility bus (Program.press)."""

    SOCKET = "tarnwick-wayland"

    def __init__(self, monitors=((1200, 900),)):
        become_subreaper()  # mutter's own helpers become this process's to reap
        self.x11 = Display()
        self.runtime, self.bus_user, self.user_env = self.x11.runtime, None, None
        env = dict(self.x11.env, XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland",
                   GSETTINGS_BACKEND="memory")
        del env["DISPLAY"]
        self.compositor_env = env
        self.log = open(os.path.join(self.runtime, "mutter.log"), "wb")
        self.pipewire = [spawn([name], env=env, stdout=self.log, stderr=self.log)
                         for name in ("pipewire", "wireplumber")]
        args = ["mutter", "--wayland", "--headless", "--no-x11", f"--wayland-display={self.SOCKET}"]
        for width, height in monitors:
            args += ["--virtual-monitor", f"{width}x{height}"]
        self.mutter = spawn(args, env=env, stdout=self.log, stderr=self.log)
        self.env = dict(env, WAYLAND_DISPLAY=self.SOCKET, QT_QPA_PLATFORM="wayland",
                        WAYLAND_DEBUG="client")
        wait_for(lambda: self.mutter.poll() is not None or len(self.monitors()) == len(monitors),
                 20, what="mutter's monitors")
        if self.mutter.poll() is not None:
            raise AssertionError(f"mutter ended at once: {self._log_text()[-2000:]}")

    def _log_text(self):
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        stop_with_children((self.mutter, *reversed(self.pipewire)), "mutter")
        self.log.close()
        self.x11.close()

    def gdctl(self, *args):
        done = subprocess.run(["gdctl", *args], env=self.compositor_env, capture_output=True,
                              text=True)
        if done.returncode:
            raise AssertionError(f"gdctl {' '.join(args)}: {done.stderr}")
        return done.stdout

    def monitors(self):
        """The connectors of mutter's monitors, as gdctl shows them."""
        done = subprocess.run(["gdctl", "show"], env=self.compositor_env, capture_output=True,
                              text=True)
        return re.findall(r"Monitor (\S+) \(", done.stdout) if done.returncode == 0 else []

    def set_scales(self, *scales):
        """One scale for each monitor, in the order of monitors(); a monitor
        whose scale is None is switched off. The monitors stand side by side."""
        args, left = [], None
        for connector, scale in zip(self.monitors(), scales):
            if scale is None:
                continue
            args += ["--logical-monitor", "--monitor", connector, "--scale", str(scale)]
            args += ["--primary"] if left is None else ["--right-of", left]
            left = connector
        self.gdctl("set", *args)

    # --- the screenshot ------------------------------------------------------
    def _bus(self):
        """This process's connection to the session bus, held: a ScreenCast
        session ends with the connection that made it."""
        if not getattr(self, "_connection", None):
            from gi.repository import Gio
            self._connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        return self._connection

    def _call(self, path, interface, method, args=None, reply=None):
        from gi.repository import GLib
        result = self._bus().call_sync(
            "org.gnome.Mutter.ScreenCast", path, interface, method, args,
            GLib.VariantType(reply) if reply else None, 0, 10000, None)
        return result.unpack() if result is not None else ()

    def _record(self, connector):
        """A ScreenCast session that records `connector`, started: (its path,
        the PipeWire node that shows it). A change of the monitors ends it."""
        from gi.repository import GLib
        session, = self._call("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                              "CreateSession", GLib.Variant("(a{sv})", ({},)), "(o)")
        stream, = self._call(session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                             GLib.Variant("(sa{sv})", (connector, {
                                 "cursor-mode": GLib.Variant("u", 0)})), "(o)")
        nodes = []
        bus = self._bus()
        subscription = bus.signal_subscribe(
            "org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream",
            "PipeWireStreamAdded", stream, None, 0,
            lambda *args: nodes.append(args[5].unpack()[0]))
        self._call(session, "org.gnome.Mutter.ScreenCast.Session", "Start")
        context = GLib.MainContext.default()
        try:
            wait_for(lambda: (context.iteration(False), nodes)[1], 10, interval=0.01,
                     what="mutter's PipeWire stream")
        finally:
            bus.signal_unsubscribe(subscription)
        return session, nodes[0]

    def screenshot(self, monitor=0):
        """One frame of a monitor (its index in monitors()), device pixel for
        device pixel."""
        from PIL import Image
        session, node = self._record(self.monitors()[monitor])
        try:
            with tempfile.NamedTemporaryFile(suffix=".png", dir=self.runtime) as file:
                subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}",
                                "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!",
                                "filesink", f"location={file.name}"], env=self.compositor_env,
                               check=True, timeout=20, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                with Image.open(file.name) as image:
                    return image.convert("RGB")
        finally:
            with contextlib.suppress(Exception):
                self._call(session, "org.gnome.Mutter.ScreenCast.Session", "Stop")


class KWin:
    """KDE's compositor, KWin, with the buses of a Display, as in a Plasma
    session: a Program started on it is a Wayland client. KWin draws its one
    output into a window of that Display's X server (its X11 backend: its
    headless one draws nowhere a screenshot reaches, and its screenshot
    interface needs OpenGL), so a screenshot of the X server shows the output
    device pixel for device pixel. Its window decorations are Breeze's, drawn
    by KWin. kscreen-doctor sets the output's scale, as Plasma's display
    settings do. The program logs every Wayland message it sends and receives
    (WAYLAND_DEBUG=1), which wayland_windows() reads. Buttons are pressed
    through the accessibility bus (Program.press)."""

    SOCKET = "tarnwick-wayland"

    def __init__(self, size=(1800, 1350)):
        become_subreaper()  # KWin's own helpers become this process's to reap
        width, height = size
        self.x11 = Display(size=f"{width}x{height}x24")
        self.runtime, self.bus_user, self.user_env = self.x11.runtime, None, None
        env = dict(self.x11.env, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE")
        self.log = open(os.path.join(self.runtime, "kwin.log"), "wb")
        self.kwin = spawn(["kwin_wayland", "--x11-display", self.x11.name, "--no-lockscreen",
                           "--no-global-shortcuts", "--no-kactivities", f"--socket={self.SOCKET}",
                           f"--width={width}", f"--height={height}"],
                          env=env, stdout=self.log, stderr=self.log)
        del env["DISPLAY"]
        self.compositor_env = dict(env, WAYLAND_DISPLAY=self.SOCKET, QT_QPA_PLATFORM="wayland")
        self.env = dict(self.compositor_env, WAYLAND_DEBUG="client")
        wait_for(lambda: self.kwin.poll() is not None or self.outputs(), 20, what="KWin's output")
        if self.kwin.poll() is not None:
            raise AssertionError(f"kwin_wayland ended at once: {self._log_text()[-2000:]}")

    def _log_text(self):
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        stop_with_children((self.kwin,), "KWin")
        self.log.close()
        self.x11.close()

    def doctor(self, *args):
        done = subprocess.run(["kscreen-doctor", *args], env=self.compositor_env,
                              capture_output=True, text=True, timeout=30)
        if done.returncode:
            raise AssertionError(f"kscreen-doctor {' '.join(args)}: {done.stderr}")
        return re.sub(r"\x1b\[[0-9;]*m", "", done.stdout)

    def outputs(self):
        """The names of KWin's outputs, as kscreen-doctor lists them."""
        with contextlib.suppress(AssertionError, subprocess.TimeoutExpired):
            if os.path.exists(os.path.join(self.runtime, self.SOCKET)):
                return re.findall(r"^Output: \d+ (\S+)", self.doctor("--outputs"), re.M)
        return []

    def set_scale(self, scale):
        self.doctor(f"output.{self.outputs()[0]}.scale.{scale}")

    def screenshot(self):
        """The output as KWin draws it, device pixel for device pixel."""
        return self.x11.screenshot()


# One message in a client's WAYLAND_DEBUG log (libwayland 1.21 writes
# "interface@id", later ones "interface#id" after the name of the queue, and
# 1.24 a time of day for the time stamp): whether the client sent it,
# interface, object id, message, arguments.
WAYLAND_DEBUG_LINE = re.compile(
    r"^\[[^\]]*\]\s+(?:\{[^}]*\}\s+)?(-> )?(\w+)[@#](\d+)\.(\w+)\((.*)\)$")
NEW_OBJECT = re.compile(r"new id (\w+)[@#](\d+)")
OBJECT = re.compile(r"(\w+)[@#](\d+)")


def wayland_windows(log):
    """The top-level windows (xdg_toplevel) that a client's WAYLAND_DEBUG
    log shows, in the order it made them, each a dict of its "title", "alive",
    and what it last told or heard of, or None: its "min" and "max" size,
    its "geometry" (window geometry: its size without a shadow), "surface"
    (the logical size of its surface: the viewport's destination, else the
    buffer's size over its buffer scale), "buffer" (the size in device
    pixels of the buffer last attached), "scale" (the preferred fractional
    scale, else the buffer scale), "configure" (the size of the last
    configure) and "frames": every buffer attached, as (surface, buffer,
    scale) of the moment."""
    buffers = {}    # wl_buffer id -> (width, height)
    windows = {}    # wl_surface id -> window
    made = []
    by_role = {}    # xdg_surface, xdg_toplevel, viewport or fractional scale id -> surface id
    for line in log.splitlines():
        match = WAYLAND_DEBUG_LINE.match(line.strip())
        if not match:
            continue
        sent, interface, number, message, args = match.groups()
        new = NEW_OBJECT.search(args)
        if new:  # an id of a destroyed object, taken again
            by_role.pop(new.group(2), None)
            buffers.pop(new.group(2), None)
            windows.pop(new.group(2), None)
        if interface == "wl_shm_pool" and message == "create_buffer":
            values = [int(v) for v in args.split(", ")[1:]]
            buffers[new.group(2)] = (values[1], values[2])
        elif interface == "xdg_wm_base" and message == "get_xdg_surface":
            surface = OBJECT.findall(args)[-1][1]
            by_role[new.group(2)] = surface
        elif interface == "xdg_surface" and message == "get_toplevel":
            surface = by_role.get(number)
            window = {"title": None, "alive": True, "min": None, "max": None, "geometry": None,
                      "surface": None, "buffer": None, "scale": None, "buffer_scale": 1,
                      "configure": None, "frames": []}
            made.append(window)
            windows[surface] = window
            by_role[new.group(2)] = surface
        elif interface in ("wp_viewporter", "wp_fractional_scale_manager_v1") and new:
            by_role[new.group(2)] = OBJECT.findall(args)[-1][1]
        window = windows.get(by_role.get(number, number))
        if window is None:
            continue
        values = args.split(", ")
        if interface == "xdg_toplevel" and message == "set_title":
            window["title"] = args[1:-1]
        elif interface == "xdg_toplevel" and message in ("set_min_size", "set_max_size"):
            window[message[4:7]] = (int(values[0]), int(values[1]))
        elif interface == "xdg_toplevel" and message == "configure":
            window["configure"] = (int(values[0]), int(values[1]))
        elif interface == "xdg_toplevel" and message == "destroy":
            window["alive"] = False
            windows.pop(by_role.get(number), None)
        elif interface == "xdg_surface" and message == "set_window_geometry":
            window["geometry"] = (int(values[2]), int(values[3]))
        elif interface == "wp_viewport" and message == "set_destination":
            window["surface"] = (int(values[0]), int(values[1]))
        elif interface == "wp_fractional_scale_v1" and message == "preferred_scale":
            window["scale"] = int(values[0]) / 120
        elif interface == "wl_surface" and message == "set_buffer_scale":
            window["buffer_scale"] = int(values[0])
        elif interface == "wl_surface" and message == "attach":
            attached = OBJECT.findall(args)
            if attached and attached[0][1] in buffers:
                window["buffer"] = buffers[attached[0][1]]
                surface = window["surface"] or tuple(
                    side / window["buffer_scale"] for side in window["buffer"])
                window["frames"].append((surface, window["buffer"],
                                         window["scale"] or window["buffer_scale"]))
    for window in made:
        if window["scale"] is None:
            window["scale"] = window["buffer_scale"]
        if window["surface"] is None and window["buffer"]:
            window["surface"] = tuple(side / window["buffer_scale"] for side in window["buffer"])
        del window["buffer_scale"]
    return made


@functools.cache
def _role_names():
    import pyatspi
    return {pyatspi.ROLE_ALERT: "alert", pyatspi.ROLE_COMBO_BOX: "combo box",
            pyatspi.ROLE_FRAME: "frame", pyatspi.ROLE_IMAGE: "image", pyatspi.ROLE_LABEL: "label",
            pyatspi.ROLE_PUSH_BUTTON: "push button", pyatspi.ROLE_RADIO_BUTTON: "radio button",
            pyatspi.ROLE_TEXT: "text", pyatspi.ROLE_ENTRY: "text", pyatspi.ROLE_DIALOG: "dialog"}


def role_name(role):
    """The tests' name for an accessible's role (its getRole()): the name that
    AT-SPI 2.46 gives it. AT-SPI's own names change from version to version
    (2.53 calls a push button "button") while the role numbers stay, so roles
    are told by number. A role that no test names is shown by its number."""
    return _role_names().get(int(role), f"role {int(role)}")


# Qt's accessibility bridge warns when a screen reader asks what it does not
# serve: at-spi2-core 2.5x's client asks every application for a bus of its
# own, which Qt 6.11 does not offer, and it may ask after an object the program
# has just destroyed. Those lines answer the tests' own reader, not anything
# the program did.
ACCESSIBILITY_ANSWERS = (
    'qt.accessibility.atspi: AtSpiAdaptor::applicationInterface does not implement '
    '"GetApplicationBusAddress"',
    "qt.accessibility.atspi: Could not find accessible on path: ",
)


class Program:
    """One run of the binary on a Display; as `user` (a uid), on a Display whose
    buses that user runs, if given."""

    def __init__(self, display, binary=None, cwd=None, args=(), prefix=(), user=None):
        self.display = display
        self._own_cwd = None if cwd else tempfile.mkdtemp(prefix="tarnwick-cwd-")
        self.cwd = cwd or self._own_cwd
        env = display.env
        binary = binary or BIN
        self._own_bin = None
        if user is not None:
            assert display.bus_user == user, "the display's buses belong to another user"
            if self._own_cwd:
                os.chmod(self._own_cwd, 0o755)
            env, prefix = display.user_env, (*as_user_prefix(user), *prefix)
            # The build may lie where only root can enter (root's home).
            self._own_bin = tempfile.mkdtemp(prefix="tarnwick-bin-")
            os.chmod(self._own_bin, 0o755)
            binary = shutil.copy(binary, self._own_bin)
        self.stderr_file = tempfile.TemporaryFile()
        self.stdout_file = tempfile.TemporaryFile()
        self.proc = spawn([*prefix, binary, *args], cwd=self.cwd, env=env,
                          stdout=self.stdout_file, stderr=self.stderr_file)
        self._app = None

    # --- the process ---------------------------------------------------------
    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        """Ends the run, if it still goes on, and lets go of its output files
        and of the working directory it made."""
        self.kill()
        for f in (self.stdout_file, self.stderr_file):
            f.close()
        for path in (self._own_cwd, self._own_bin):
            if path:
                shutil.rmtree(path, ignore_errors=True)
        self._own_cwd = self._own_bin = None

    def wayland_windows(self):
        """wayland_windows() of what the program has logged so far, on a
        compositor that has it log its Wayland messages (KWin)."""
        fd = self.stderr_file.fileno()
        # pread: the program writes through the same open file, at its offset.
        log = os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")
        return wayland_windows(log)

    def output(self):
        """What the program printed, on standard output and standard error,
        less what Qt's accessibility bridge says back to the tests' own screen
        reader (ACCESSIBILITY_ANSWERS)."""
        text = []
        for f in (self.stdout_file, self.stderr_file):
            f.seek(0)
            lines = f.read().decode(errors="replace").splitlines(keepends=True)
            text.append("".join(line for line in lines
                                if not any(answer in line for answer in ACCESSIBILITY_ANSWERS)))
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

    def choose(self, button):
        """Picks a source in the chooser with its button (USB or PHONE): the
        source window's X id, once its widgets are up."""
        chooser = self.wait_window()
        self.click(self.find("push button", button))
        wait_for(lambda: chooser not in self.windows(), what="the chooser to go")
        # Only once the new window's widgets are up is it the one window shown.
        self.find(*SOURCE_WINDOWS[button], timeout=15)
        return self.wait_window()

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
        """Every showing widget as (role, text, accessible), window by window,
        the role as role_name() gives it. The text is what the widget shows: its
        name, but for a combo box, named for what it lists, the entry it shows."""
        import pyatspi
        app = wait_for(self._application, 15, what="the program on the accessibility bus")
        found = []

        def walk(node):
            try:
                node.clear_cache()
                showing = node.getState().contains(pyatspi.STATE_SHOWING)
                role, name = role_name(node.getRole()), node.name
                if role == "combo box":
                    name = node.queryText().getText(0, -1)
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

    def focused(self):
        """(role, text) of the showing widget that has the keyboard focus, if any."""
        import pyatspi
        return next(((role, name) for role, name, node in self.widgets()
                     if node.getState().contains(pyatspi.STATE_FOCUSED)), None)

    def descriptors(self):
        """The device numbers of the character devices the program holds open."""
        found = set()
        for fd in os.listdir(f"/proc/{self.proc.pid}/fd"):
            with contextlib.suppress(OSError):
                info = os.stat(f"/proc/{self.proc.pid}/fd/{fd}")
                if stat.S_ISCHR(info.st_mode):
                    found.add(info.st_rdev)
        return found

    def texts_holding(self, secret):
        """Every name, description and text of the program's accessibles, shown
        or not, that holds `secret`: every program of the session can read them."""
        found = []

        def walk(node):
            texts = [node.name, node.description]
            with contextlib.suppress(NotImplementedError):
                texts.append(node.queryText().getText(0, -1))
            found.extend(t for t in texts if secret in t)
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    walk(child)

        walk(wait_for(self._application, 15, what="the program on the accessibility bus"))
        return found

    def without_record(self, widgets):
        """A source window's (role, text) list less its record control, which
        ends it, for the tests of the window's own widgets; a list without the
        control ends in a mark that says so."""
        if widgets[-1:] == [RECORD]:
            return widgets[:-1]
        return [*widgets, ("missing", "the record control")]

    def texts(self, role=None):
        return [name for r, name, _ in self.widgets() if role is None or r == role]

    def wait_text(self, predicate, role=None, timeout=10, what="a text"):
        return wait_for(lambda: next((t for t in self.texts(role) if predicate(t)), None),
                        timeout, what=what)

    def find(self, role, name, timeout=10):
        return wait_for(lambda: next((a for r, n, a in self.widgets() if r == role and n == name),
                                     None), timeout, what=f"{role} {name!r}")

    def press(self, accessible):
        """Presses a button through the accessibility bus, with its "Press"
        action, as a switch or a screen reader does."""
        action = accessible.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        action.doAction(names.index("press"))

    def middle(self, accessible):
        """The screen position of the middle of a widget."""
        import pyatspi
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x + box.width // 2, box.y + box.height // 2

    def click(self, accessible):
        """Clicks the middle of a widget with the mouse pointer."""
        self.display.xdotool("mousemove", "--sync", *self.middle(accessible))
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


def golden(name):
    """The exact bytes of a file under tests/data."""
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def placeholder():
    """The document that the feed serves before the first position."""
    return golden("placeholder.kml")


class ProgramTest(unittest.TestCase):
    """A fresh Display for the test class, a fresh Program per test."""

    display_type = Display
    display_options = {}

    @classmethod
    def setUpClass(cls):
        cls.display = cls.display_type(**cls.display_options)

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
    private_tmp()
    unittest.main(verbosity=2)


def main_one_process_per_suite(script, suites, groups=None):
    """Runs each suite of `script` in a process of its own, one display each:
    the accessibility client stays on the first session bus it meets for as
    long as its process lives. With the one argument of a name in `groups`,
    the suites of that group instead; with other arguments, unittest's."""
    isolate()
    private_tmp()
    group = (groups or {}).get(sys.argv[1]) if len(sys.argv) == 2 else None
    if group is None and len(sys.argv) > 1:
        main()
    status = 0
    for suite in group or suites:
        status |= subprocess.run([sys.executable, "-B", script, suite]).returncode
    sys.exit(status)
