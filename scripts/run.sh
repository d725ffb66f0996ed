#!/usr/bin/env bash
# Starts Tarnwick on the desktop. On a machine without a display it runs it on
# a virtual one, so that the feed can still be tried with curl.
set -euo pipefail
binary=$1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary"
fi
echo "No display: running Tarnwick on a virtual X server (xvfb-run)."
echo "Its windows are invisible there; the feed is http://127.0.0.1:8888/tarnwick.kml once a source is chosen."
exec xvfb-run -a "$binary"
