"""A GPS receiver for the real binary: one end of a socat pseudo-terminal pair,
whose other end is bind-mounted over a serial device that the system lists, so
that the program offers it under that device's name. Only inside a private
mount namespace (harness.isolate)."""

import functools
import os
import shutil
import subprocess
import tempfile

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


class Receiver:
    """Bytes written here arrive at `device`; unplug() is the cable pulled out.
    Any user may open the device, as a serial port of the dialout group would
    let a desktop user who belongs to it."""

    def __init__(self, device):
        private_lock_dir()
        self.device = device
        self.dir = tempfile.mkdtemp(prefix="tarnwick-receiver-")
        ours, theirs = f"{self.dir}/receiver", f"{self.dir}/port"
        self.socat = spawn(["socat", f"pty,raw,echo=0,link={ours}",
                            f"pty,raw,echo=0,link={theirs}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(ours) and os.path.exists(theirs), what="socat's pair")
        os.chmod(os.path.realpath(theirs), 0o666)
        subprocess.run(["mount", "--bind", os.path.realpath(theirs), device], check=True)
        self.mounted = True
        self.fd = os.open(ours, os.O_WRONLY | os.O_NOCTTY)

    def send(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def unplug(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.socat.poll() is None:
            self.socat.terminate()
            self.socat.wait(5)

    def close(self):
        self.unplug()
        if self.mounted:
            subprocess.run(["umount", "--lazy", self.device], check=True)
            self.mounted = False
        shutil.rmtree(self.dir, ignore_errors=True)
