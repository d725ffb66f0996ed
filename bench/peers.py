"""The servers the program is measured against, started and stopped by process
id: nginx in the configurations that suit a small or a large document, and
the floor servers of bench/floor, built here with cc. And wrk, which loads
them all alike in alternating rounds: a race of the feed against them."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
from collections import namedtuple

from measure import median
from shared import (CLIENT_CPU, FEED_PORT, FLOOR_PORT, HERE, NGINX_PORT, SERVER_CPU, harness,
                    served)
from table import judged, row

# What one wrk round gives: requests/s, p99 in ms, non-2xx answers.
Round = namedtuple("Round", "rps p99 errors")
_built = {}


class Server:
    """A peer on 127.0.0.1:`port`, `root` the directory of its files. A context
    manager: stopped, and its directory removed, on leaving."""

    def __init__(self, name, port, proc, root=None):
        self.name, self.port, self.proc, self.root = name, port, proc, root

    def stop(self):
        harness.stop(self.proc)
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def _serving(name, port, args, root=None, output=None):
    """A Server of `args` once it listens on `port`; stopped if it never does.
    It ends with this process, should this process end without stopping it."""
    server = Server(name, port, harness.spawn(args, stdout=output, stderr=output), root)
    try:
        harness.wait_for(lambda: harness.listening(port), what=name)
    except BaseException:
        server.stop()
        raise
    return server


def _document_file(document):
    root = tempfile.mkdtemp(prefix="tarnwick-peer-")
    os.chmod(root, 0o755)  # nginx's worker reads it as nobody
    path = os.path.join(root, "tarnwick.kml")
    with open(path, "wb") as f:
        f.write(document)
    return root, path


def nginx(document, port, sendfile):
    """One worker, access log off, kept-alive connections never closed for
    their number of requests, no open-file cache (the document changes);
    sendfile with tcp_nopush, or plain reads and writes."""
    root, _ = _document_file(document)
    conf = os.path.join(root, "nginx.conf")
    send = "sendfile on; tcp_nopush on;" if sendfile else "sendfile off;"
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 1;
daemon off;
error_log {root}/error.log;
pid {root}/nginx.pid;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  {send}
  keepalive_requests 1000000000;
  types {{ application/vnd.google-earth.kml+xml kml; }}
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location = /tarnwick.kml {{ add_header Cache-Control no-store; }}
  }}
}}
""")
    return _serving(f"sendfile {'on' if sendfile else 'off'}", port,
                    SERVER_CPU + ["nginx", "-c", conf, "-p", root], root, subprocess.DEVNULL)


def c_binary(source):
    """bench/SOURCE (a C file) compiled into a directory of this run's own."""
    if source not in _built:
        name = os.path.splitext(os.path.basename(source))[0]
        out = os.path.join(tempfile.mkdtemp(prefix="tarnwick-bench-"), name)
        subprocess.run(["cc", "-O2", "-o", out, os.path.join(HERE, source)], check=True)
        _built[source] = out
    return _built[source]


def floor_binary(name):
    """bench/floor/NAME.c, compiled."""
    return c_binary(os.path.join("floor", name + ".c"))


def floor_answer(document, port, addresses=("127.0.0.1",)):
    """The prebuilt-answer floor serving `document` on each address."""
    root, path = _document_file(document)
    return _serving("floor", port, SERVER_CPU + [floor_binary("answer"), path] +
                    [f"{a}:{port}" for a in addresses], root)


def floor_reader(pty, port):
    """The floor reader on pseudo-terminal `pty`, serving on 127.0.0.1:`port`."""
    return _serving("floor reader", port, [floor_binary("reader"), pty, f"127.0.0.1:{port}"])


def wrk(port, connections, close, seconds, path="/tarnwick.kml"):
    """The Round of one wrk round on `path`."""
    args = CLIENT_CPU + ["wrk", "-t1", f"-c{connections}", f"-d{seconds}s", "--latency",
                         "-H", "Host: 127.0.0.1"]
    if close:
        args += ["-H", "Connection: close"]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}{path}"], capture_output=True,
                         text=True).stdout
    found = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if not found:
        raise RuntimeError(f"wrk on port {port} printed no figures:\n{out}")
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return Round(float(found.group(1)), float(p99.group(1)) * scale,
                 int(errors.group(1)) if errors else 0)


class Load:
    """One server's wrk rounds: requests/s and p99 in ms, each the median over
    the rounds, the most non-2xx answers of a round, and the rounds themselves."""

    def __init__(self, runs):
        self.runs = runs
        self.rps = median([r.rps for r in runs])
        self.p99 = median([r.p99 for r in runs])
        self.errors = max(r.errors for r in runs)

    def ratio(self, other, figure="rps"):
        """The median over rounds of this server's figure over the other's in
        the same round: each pair was measured minutes apart at most, seconds
        apart mostly, so it meets the same load of the machine."""
        return median([getattr(a, figure) / getattr(b, figure)
                       for a, b in zip(self.runs, other.runs)])


def compare(ports, connections, close, seconds, rounds, path="/tarnwick.kml"):
    """{port: Load}. Every round visits every server, in an order that turns
    each round, so that drift in the machine's load falls on all alike."""
    runs = {port: [] for port in ports}
    for r in range(rounds):
        for port in ports[r % len(ports):] + ports[:r % len(ports)]:
            runs[port].append(wrk(port, connections, close, seconds, path))
    return {port: Load(rs) for port, rs in runs.items()}


# The Loads of one race: the feed's, the floor's, and each nginx's by its name.
Race = namedtuple("Race", "ours floor nginx")


def joined(races):
    """One Race of the rounds of several, each server's rounds in one Load,
    in the same order for all, so that a ratio still pairs rounds run side by
    side."""
    def together(loads):
        return Load([run for load in loads for run in load.runs])
    return Race(together(r.ours for r in races), together(r.floor for r in races),
                {name: together(r.nginx[name] for r in races) for name in races[0].nginx})


class Rivals:
    """nginx with sendfile and without, and the floor, each serving `document`,
    which the feed serves too (all four checked); stopped on close()."""

    def __init__(self, document):
        with contextlib.ExitStack() as stack:
            self.nginxes = [stack.enter_context(nginx(document, NGINX_PORT + i, sendfile))
                            for i, sendfile in enumerate((True, False))]
            self.floor = stack.enter_context(floor_answer(document, FLOOR_PORT))
            for port in [FEED_PORT] + [s.port for s in self.nginxes + [self.floor]]:
                assert served(port) == document, f"the server on port {port}"
            self._stack = stack.pop_all()

    def race(self, connections, close, seconds, rounds):
        """The feed and its rivals under wrk in alternating rounds: the Race."""
        servers = self.nginxes + [self.floor]
        loads = compare([FEED_PORT] + [s.port for s in servers], connections, close, seconds,
                        rounds)
        return Race(loads[FEED_PORT], loads[self.floor.port],
                    {s.name: loads[s.port] for s in self.nginxes})

    def close(self):
        self._stack.close()


def race_rows(label, race, targets, throughput=("requests/s", 1, ".0f")):
    """The rows of a race: the feed's throughput against nginx at its best (the
    one of more requests/s) and against the floor, each judged by its entry in
    `targets` ("nginx", "floor"; shown, not judged, where it has none), and its
    p99 beside them; and a row for any answer but 2xx. `throughput` is the
    unit, the scale from requests/s to it, and the format."""
    unit, scale, fmt = throughput
    ours = race.ours
    name, best = max(race.nginx.items(), key=lambda named: named[1].rps)
    rivals = ((f"nginx at its best ({name})", best, targets.get("nginx")),
              ("the floor", race.floor, targets.get("floor")))
    # Judged by the median of the rounds' own ratios; the medians of the
    # figures, beside it, need not have that ratio.
    basis = f"median of {len(ours.runs)} rounds' ratios"
    for against, theirs, target in rivals:
        judged(f"{label}: {unit} against {against}",
               f"{ours.rps * scale:{fmt}} vs {theirs.rps * scale:{fmt}} {unit} (medians)",
               ours.ratio(theirs), target, basis=basis)
    for against, theirs, _ in rivals:
        judged(f"{label}: p99 latency against {against}",
               f"{ours.p99:.3f} vs {theirs.p99:.3f} ms (medians)", ours.ratio(theirs, "p99"), None,
               basis=basis)
    if ours.errors:
        row(f"{label}: non-2xx answers", str(ours.errors), "0", False)
