#!/usr/bin/env bash
# Starts the local service for trying Ferngrove on one machine: the service
# double (tests/service-double, see its CONTRACT.md) on 127.0.0.1 only, its
# accounts, devices, sync log and objects kept under the user's data folder,
# every sign-in code printed here and shown at /outbox.
#   scripts/local-service.sh [port]
# The port defaults to FERNGROVE_LOCAL_SERVICE_PORT, else 8787; the folder
# is FERNGROVE_LOCAL_SERVICE_DATA, else $XDG_DATA_HOME/ferngrove-local-service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-${FERNGROVE_LOCAL_SERVICE_PORT:-8787}}
data_home=${XDG_DATA_HOME:-}
[ "${data_home:0:1}" = / ] || data_home=$HOME/.local/share
data=${FERNGROVE_LOCAL_SERVICE_DATA:-$data_home/ferngrove-local-service}
mkdir -p "$data"
chmod 700 "$data"
# The window's page (fgapp://localhost) uploads and downloads sealed objects
# with fetch, across origins: it is the one origin allowed.
exec node "$root/tests/service-double/server.mjs" --local --data "$data" --port "$port" --origin fgapp://localhost
