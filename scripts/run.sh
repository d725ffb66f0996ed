#!/usr/bin/env bash
# Starts Tarnwick on the desktop. On a machine without a display it shows the
# program at work instead: on a virtual display, reading a simulated GPS
# receiver, with its feed on 127.0.0.1:8888 (scripts/demo.py; needs root).
set -euo pipefail
binary=$1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary"
fi
exec /usr/bin/python3 -B "$(dirname "$0")/demo.py" "$binary"
