#!/bin/sh
# Runs a command in a network namespace of its own whose only interface is
# loopback, so a call's ICE candidates, media and signalling never leave the
# machine. 127.0.0.2 is added because aioice leaves out 127.0.0.1 exactly.
# As root (CI) a network namespace alone; as anyone else inside a user
# namespace of their own.
set -eu
if [ "$(id -u)" -eq 0 ]; then ns="--net"; else ns="--net --map-root-user"; fi
# shellcheck disable=SC2086
exec unshare $ns sh -c '
  ip link set lo up
  ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
  exec "$@"' loopback-only "$@"
