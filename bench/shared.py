"""What every bench script shares, imported before the others: the end-to-end
harness on the import path, the ports and cores of the servers, what a server
serves, and the start of a run (isolate), after which everything the run
makes in a temporary directory lands in one of its own, removed when the run
ends, fails or is interrupted (Ctrl-C, SIGTERM)."""

import atexit
import os
import shutil
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import harness  # noqa: E402

# In the run's own network namespace: the program's feed (and, in phone mode,
# its endpoint on the LAN address), and the servers it is set against.
FEED_PORT = 8888
NGINX_PORT = 8889  # nginx with sendfile; without it, on the next port
FLOOR_PORT = 8891  # bench/floor/answer.c
FLOOR_READER_PORT = 8892  # bench/floor/reader.c
# Each server gets one core and the client the other, the same for every server.
SERVER_CPU = ["taskset", "-c", "0"]
CLIENT_CPU = ["taskset", "-c", "1"]


def _terminated(signum, _frame):
    # Unwinds like Ctrl-C: every finally block and the removal at exit run.
    sys.exit(128 + signum)


def isolate():
    """harness.isolate (this script again, in namespaces of its own), then a
    temporary directory of this run's own for everything that follows."""
    harness.isolate()
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _terminated)
    run_dir = tempfile.mkdtemp(prefix="tarnwick-bench-")
    os.chmod(run_dir, 0o711)  # nginx's worker, as nobody, reads its root below
    atexit.register(shutil.rmtree, run_dir, ignore_errors=True)
    tempfile.tempdir = run_dir


def served(port):
    """The body of /tarnwick.kml from the server on 127.0.0.1:`port`."""
    _, _, body = harness.fetch("/tarnwick.kml", url=f"http://127.0.0.1:{port}")
    return body
