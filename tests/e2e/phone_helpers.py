"""The phone's side of the pairing: a second network namespace on a veth pair,
QR codes read off the screen with zbarimg, and the size of their modules."""

import contextlib
import json
import os
import re
import subprocess
import tempfile

from harness import DATA

LAN_ADDRESS = "10.200.44.1"
PHONE_ADDRESS = "10.200.44.2"


class Lan:
    """A veth pair: this namespace's end holds LAN_ADDRESS and the default route,
    the other end sits in a namespace of its own, the phone's, at PHONE_ADDRESS.
    Traffic between them never leaves the two namespaces."""

    def __init__(self):
        # The phone's namespace lives as long as this process that holds it.
        self.holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "infinity"])
        self.ns = f"/proc/{self.holder.pid}/ns/net"
        self._wait_for_namespace()
        for command in (["ip", "link", "add", "tw-lan0", "type", "veth", "peer", "name", "tw-lan1"],
                        ["ip", "link", "set", "tw-lan1", "netns", str(self.holder.pid)],
                        ["ip", "addr", "add", f"{LAN_ADDRESS}/24", "dev", "tw-lan0"],
                        ["ip", "link", "set", "tw-lan0", "up"],
                        ["ip", "route", "add", "default", "via", PHONE_ADDRESS, "dev", "tw-lan0"]):
            subprocess.run(command, check=True)
        for command in (["ip", "addr", "add", f"{PHONE_ADDRESS}/24", "dev", "tw-lan1"],
                        ["ip", "link", "set", "tw-lan1", "up"],
                        ["ip", "link", "set", "lo", "up"]):
            self.phone(*command, check=True)

    def _wait_for_namespace(self):
        mine = os.readlink("/proc/self/ns/net")
        for _ in range(200):
            with contextlib.suppress(OSError):
                if os.readlink(self.ns) != mine:
                    return
            subprocess.run(["sleep", "0.01"])
        raise AssertionError("the phone's namespace did not appear")

    def phone(self, *command, **options):
        """Runs a command in the phone's namespace."""
        options.setdefault("capture_output", True)
        return subprocess.run(["nsenter", f"--net={self.ns}", "--", *command], **options)

    def curl(self, url, *args):
        """(status, body) of curl run on the phone."""
        done = self.phone("curl", "--silent", "--show-error", "--max-time", "10",
                          "--output", "-", "--write-out", "\n%{http_code}", *args, url)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status or 0), body

    def post_whole(self, ip, path, size):
        """What a phone's HTTP stack does: writes the header and the whole body
        of `size` bytes without waiting for 100 Continue, then reads. The status
        it reads, or the error that stopped it."""
        client = (
            "import socket, sys\n"
            "ip, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
            "s = socket.create_connection((ip, 8888), timeout=20)\n"
            "s.sendall(f'POST {path} HTTP/1.1\\r\\nHost: {ip}:8888\\r\\n'\n"
            "          f'Content-Length: {size}\\r\\n\\r\\n'.encode())\n"
            "try:\n"
            "    s.sendall(b'<kml>' + b' ' * (size - 5))\n"
            "    print(s.recv(64).split(b' ')[1].decode())\n"
            "except OSError as e:\n"
            "    print(type(e).__name__)\n")
        done = self.phone("python3", "-c", client, ip, path, str(size))
        return done.stdout.decode().strip() or done.stderr.decode()

    def send(self, ip, request):
        """Sends `request`, bytes as an app writes them, from the phone, and reads
        the one answer: (status, content type, body)."""
        client = (
            "import json, socket, sys\n"
            "s = socket.create_connection((sys.argv[1], 8888), timeout=10)\n"
            "s.sendall(sys.stdin.buffer.read())\n"
            "answer = b''\n"
            "while b'\\r\\n\\r\\n' not in answer:\n"
            "    answer += s.recv(4096) or sys.exit('closed')\n"
            "head, _, body = answer.partition(b'\\r\\n\\r\\n')\n"
            "lines = head.decode().split('\\r\\n')\n"
            "fields = dict(l.lower().split(': ', 1) for l in lines[1:])\n"
            "while len(body) < int(fields['content-length']):\n"
            "    body += s.recv(4096) or sys.exit('closed')\n"
            "print(json.dumps([int(lines[0].split()[1]), fields.get('content-type', ''),\n"
            "                  body.decode()]))\n")
        done = self.phone("python3", "-c", client, ip, input=request)
        if done.returncode != 0:
            raise AssertionError(f"the phone's request failed: {done.stderr.decode()}")
        return tuple(json.loads(done.stdout))

    def close(self):
        subprocess.run(["ip", "link", "del", "tw-lan0"], capture_output=True)
        self.holder.kill()
        self.holder.wait()


def app_request(name, path):
    """The request of a phone tracking app, tests/data/reports/NAME.http, as the
    app sends it to `path` (see the README there)."""
    with open(os.path.join(DATA, "reports", name + ".http"), "rb") as f:
        text = f.read().replace(b"/TOKEN", path.encode(), 1)
    head, _, body = text.partition(b"\n\n")
    body = body[:-1] if body.endswith(b"\n") else body
    head = head.replace(b"\n", b"\r\n") + b"\r\n"
    if head.startswith(b"POST ") or body:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


def decode(image):
    """The texts of every QR code that zbarimg finds in a PIL image."""
    with tempfile.NamedTemporaryFile(suffix=".png") as file:
        image.save(file.name)
        done = subprocess.run(["zbarimg", "--quiet", "--raw", file.name], capture_output=True,
                              text=True)
    return done.stdout.splitlines()


def module_pixels(image):
    """The width of one module of the QR code in a screenshot: the first dark
    row from the top crosses the top-left finder pattern, 7 modules wide."""
    grey = image.convert("L")
    width, height = grey.size
    pixels = grey.load()
    for y in range(height):
        for x in range(width):
            if pixels[x, y] < 64:
                run = 0
                while x + run < width and pixels[x + run, y] < 64:
                    run += 1
                return run / 7
    return 0


def _finder_rows(image):
    """{(left, module): the rows of a screenshot where a finder pattern's middle
    reads dark, light, dark, light, dark in runs of 1, 1, 3, 1 and 1 modules
    from `left`}."""
    grey = image.convert("L")
    width, height = grey.size
    dark = grey.point(lambda v: 1 if v < 128 else 0).tobytes()
    rows = {}
    for y in range(height):
        row = dark[y * width:(y + 1) * width]
        runs = [(m.start(), m.end() - m.start(), row[m.start()])
                for m in re.finditer(rb"\x01+|\x00+", row)]
        for i in range(1, len(runs) - 5):
            n = runs[i][1]
            if runs[i][2] == 1 and [r[1] for r in runs[i:i + 5]] == [n, n, 3 * n, n, n]:
                rows.setdefault((runs[i][0], n), []).append(y)
    return rows


def finder_module_pixels(image):
    """The width of one module of the QR codes in a screenshot that may show
    other things too: found by the finder patterns, each 7 modules wide, whose
    middle 3 rows of modules read dark, light, dark, light, dark in runs of 1,
    1, 3, 1 and 1 modules. Every width so found, as a set."""
    found = set()
    for (_, n), ys in _finder_rows(image).items():
        # The middle three modules of a finder: 3 n rows running, no more.
        streak = longest = 1
        for a, b in zip(ys, ys[1:]):
            streak = streak + 1 if b == a + 1 else 1
            longest = max(longest, streak)
        if longest == 3 * n:
            found.add(n)
    return found


def _runs(line):
    """The lengths of the runs of equal bytes in `line`."""
    return [m.end() - m.start() for m in re.finditer(rb"\x01+|\x00+", line)]


def code_box(image):
    """(left, top, side, module) of the QR code in a screenshot that may show
    other things too, found by its three finder patterns: the two on top share
    their rows, and the code spans from the left edge of the one to the right
    edge of the other. None without a code of even modules."""
    rows = _finder_rows(image)
    finders = []  # (left, first middle row, module): the middle 3 modules, 3 n rows, no more
    for (left, n), ys in rows.items():
        start = 0
        for i in range(1, len(ys) + 1):
            if i == len(ys) or ys[i] != ys[i - 1] + 1:
                if i - start == 3 * n:
                    finders.append((left, ys[start], n))
                start = i
    if not finders:
        return None
    top = min(y for _, y, _ in finders)
    upper = sorted((left, n) for left, y, n in finders if y == top)
    if len(upper) < 2 or upper[0][1] != upper[-1][1]:
        return None
    n = upper[0][1]
    return upper[0][0], top - 2 * n, upper[-1][0] + 7 * n - upper[0][0], n


def code_grid(image):
    """The QR code in a screenshot, measured: a dict of its "module" (device
    pixels), its "side", the number of "grey" pixels inside it (neither black
    nor white), and the first few rows and columns with a run of dark or light
    that is no whole number of modules, "uneven". None without a code of even
    modules."""
    box = code_box(image)
    if box is None:
        return None
    left, top, side, n = box
    code = image.convert("L").crop((left, top, left + side, top + side))
    from PIL import Image
    histogram = code.histogram()
    dark = code.point(lambda v: 1 if v < 128 else 0)
    across = dark.tobytes()
    down = dark.transpose(Image.Transpose.TRANSPOSE).tobytes()
    uneven = []
    for name, lines in (("row", across), ("column", down)):
        for i in range(side):
            runs = _runs(lines[i * side:(i + 1) * side])
            if any(r % n for r in runs):
                uneven.append((name, i, runs))
    return {"module": n, "side": side, "grey": sum(histogram[1:255]), "uneven": uneven[:4]}


def quiet_zone(image, box):
    """The white around the code at `box` (code_box's left, top and side) in
    a screenshot, through its middle row and column: the runs of white device
    pixels (left, right, top, bottom)."""
    left, top, side = box[:3]
    grey = image.convert("L")
    width, height = grey.size
    pixels = grey.load()

    def white(x, y, dx, dy):
        run = 0
        while 0 <= x < width and 0 <= y < height and pixels[x, y] >= 250:
            run, x, y = run + 1, x + dx, y + dy
        return run
    middle_x, middle_y = left + side // 2, top + side // 2
    return (white(left - 1, middle_y, -1, 0), white(left + side, middle_y, 1, 0),
            white(middle_x, top - 1, 0, -1), white(middle_x, top + side, 0, 1))
