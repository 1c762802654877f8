#!/usr/bin/env bash
# Installs, builds and starts the application. Without a display it runs
# under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/ferngrove "$@"
fi
exec build/src/ferngrove "$@"
