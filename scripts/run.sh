#!/usr/bin/env bash
# Installs, builds and starts the application through its launcher (which
# hands links to a running instance, else starts the full program). Without
# a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/ferngrove-launch "$@"
fi
exec build/src/ferngrove-launch "$@"
