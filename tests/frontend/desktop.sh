#!/usr/bin/env bash
# Runs the real application in the current X display (xvfb-run), waits for
# its window to paint the front end, and keeps a screenshot of it. The window
# must show more than a blank page: the sidebar, the entry route and the
# runtime line ("linux-desktop") in the footer.
set -euo pipefail
app=$1
shot=$2
shift 2  # the rest goes to the application (e.g. a deep link)
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; sleep 0.5; rm -rf "$home" 2>/dev/null || true' EXIT
# A runtime folder of its own: the single-instance socket lives there, so a
# parallel test's window never takes this one's links.
mkdir -m 700 "$home/run"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run \
  "$app" "$@" &
pid=$!
win=""
for _ in $(seq 1 60); do
  win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.5
done
[ -n "$win" ] || { echo "no window appeared"; exit 1; }
# The page paints some time after the window maps (longer on a loaded
# machine): look again until it shows more than a blank page.
colours=0
for _ in $(seq 1 120); do
  sleep 0.5
  import -window "$win" "$shot" 2>/dev/null || continue
  colours=$(convert "$shot" -format '%k' info:)
  [ "$colours" -gt 16 ] && break
done
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 16 ] || { echo "the window shows a blank page"; exit 1; }
# One more look after the page settled (deep-link navigation reloads it).
sleep 2
import -window "$win" "$shot"
kill -0 "$pid" || { echo "the application exited"; exit 1; }
