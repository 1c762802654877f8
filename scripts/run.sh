#!/usr/bin/env bash
# Installs, builds and starts Ferngrove on this machine with what it needs:
#   1. the local service (scripts/local-service.sh: accounts and synced notes
#      kept under the user's data folder, sign-in codes printed here), unless
#      --service names a service to use instead;
#   2. when the session has no Secret Service (the keyring that keeps the
#      sign-in and the databases' keys), a private session bus with a
#      keyring of its own, its data kept under the user's data folder;
#   3. the application through its launcher, under Xvfb without a display.
# It prints the one step left: the address to enter under "Service address"
# on the sign-in screen. When the application ends, what this started stops.
#   scripts/run.sh [--service URL] [application options]
# FERNGROVE_RUN_NO_SETUP=1 skips the install and build; FERNGROVE_APP names
# the program to start (the window tests start their automation copy so);
# FERNGROVE_LOCAL_SERVICE_PORT moves the local service off 8787.
set -euo pipefail
cd "$(dirname "$0")/.."

service=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --service) [ $# -ge 2 ] || { echo "run.sh: --service needs an address" >&2; exit 2; }; service=$2; shift 2 ;;
    --service=*) service=${1#--service=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

[ "${FERNGROVE_RUN_NO_SETUP:-}" = 1 ] || scripts/setup.sh
app=${FERNGROVE_APP:-build/src/ferngrove-launch}

data_home=${XDG_DATA_HOME:-}
[ "${data_home:0:1}" = / ] || data_home=$HOME/.local/share
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/ferngrove-run.XXXXXX")
started=() # what this script started, stopped last to first
stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  rm -rf "$run_dir"
}
trap stop_started EXIT
# What this starts ends with it, even when it is killed outright.
tied=(setpriv --pdeathsig TERM)
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to 10 s for a condition, or says what did not come up and ends.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.05; done
  echo "run.sh: $what did not come up" >&2
  exit 1
}

# --- the local service ---------------------------------------------------------
if [ -z "$service" ]; then
  port=${FERNGROVE_LOCAL_SERVICE_PORT:-8787}
  service=http://127.0.0.1:$port
  if curl -fsS -o /dev/null --max-time 2 "$service/outbox" 2>/dev/null; then
    echo "Using the local service already running at $service."
  else
    "${tied[@]}" scripts/local-service.sh "$port" >"$run_dir/service.out" &
    started+=($!)
    service_up() {
      [ -s "$run_dir/service.out" ] && return 0
      kill -0 "${started[-1]}" 2>/dev/null || { echo "run.sh: the local service could not start on port $port (set FERNGROVE_LOCAL_SERVICE_PORT to use another)" >&2; exit 1; }
      return 1
    }
    wait_for "the local service" service_up
  fi
fi

# --- a keyring -------------------------------------------------------------------
bus_call() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@" 2>/dev/null
}
has_secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  bus_call org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true" && return 0
  bus_call org.freedesktop.DBus.ListActivatableNames | grep -q '"org.freedesktop.secrets"'
}
secrets_owned() { bus_call org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"; }

if ! has_secret_service; then
  # The keyring's data stays between runs (the databases' keys live there);
  # it is unlocked with a password kept beside it, readable by this user
  # only, so it is as private as the folder is.
  keyring_home=$data_home/ferngrove-run-keyring
  mkdir -p "$keyring_home"
  chmod 700 "$keyring_home"
  if [ ! -s "$keyring_home/password" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 >"$keyring_home/password")
  fi
  cat >"$run_dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$run_dir/bus.socket</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
  "${tied[@]}" dbus-daemon --nofork --config-file="$run_dir/bus.conf" 2>"$run_dir/bus.log" &
  started+=($!)
  wait_for "the session bus" test -S "$run_dir/bus.socket"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$run_dir/bus.socket
  mkdir -m 700 "$run_dir/keyring-run"
  XDG_DATA_HOME=$keyring_home XDG_RUNTIME_DIR=$run_dir/keyring-run \
    "${tied[@]}" gnome-keyring-daemon --foreground --unlock --components=secrets <"$keyring_home/password" >/dev/null 2>&1 &
  started+=($!)
  wait_for "the keyring" secrets_owned
  echo "Started a keyring for Ferngrove (this session had none); its data is in $keyring_home."
fi

# --- the application ---------------------------------------------------------------
cat <<EOF

One step is left. On the sign-in screen open "Service address", enter
    $service
and choose "Use this service"; then sign in with your e-mail address.
EOF
[ -s "${run_dir}/service.out" ] && echo "The sign-in code appears on this terminal and at $service/outbox."
echo

# In the background, so that a TERM to this script ends the application as
# well as what it started, at once.
display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=(xvfb-run -a -s "-screen 0 1280x800x24"); fi
"${tied[@]}" "${display[@]}" "$app" "${args[@]}" &
started+=($!)
status=0
wait "${started[-1]}" || status=$?
exit "$status"
