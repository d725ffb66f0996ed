#!/bin/sh
# Runs a test in a network namespace of its own, where only its loopback is up:
# it may bind 127.0.0.1:8888 whatever else holds that port on this machine.
set -eu
if [ "$(id -u)" = 0 ]; then own_user=; else own_user=--map-root-user; fi
exec unshare --net $own_user -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
