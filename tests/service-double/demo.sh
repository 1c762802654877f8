#!/usr/bin/env bash
# Starts the service double for a demo on a fixed port with its control
# routes, serving the built front end on the same origin when a dist folder
# is given (default build/dist). Open the printed address in a browser; the
# sign-in codes are at /__double/outbox.
#   tests/service-double/demo.sh [dist-folder] [port]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=${1:-$here/../../build/dist}
port=${2:-8787}
args=(--port "$port" --control --strict --verbose)
[ -f "$dist/index.html" ] && args+=(--serve "$dist")
exec node "$here/server.mjs" "${args[@]}"
