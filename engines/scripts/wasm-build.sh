#!/bin/sh
# wasm-build.sh <cmake> <build dir>: builds and installs the engines' wasm32
# project with the job count the outer build was started with. Ninja hands
# its -j to no command it runs, so the count is read from the nearest ninja
# above this step ("-j N", "-jN", "--jobs N"); a make above passes its job
# server through MAKEFLAGS by itself, and CMAKE_BUILD_PARALLEL_LEVEL, when
# set, is honoured by cmake --build as it is.
set -eu
cmake=$1
dir=$2
jobs=
if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  pid=$PPID
  while [ -n "$pid" ] && [ "$pid" -gt 1 ] && [ -r "/proc/$pid/cmdline" ]; do
    set -- $(tr '\0' ' ' < "/proc/$pid/cmdline")
    if [ $# -gt 0 ] && [ "$(basename "$1")" = ninja ]; then
      while [ $# -gt 0 ]; do
        case $1 in
          -j|--jobs) jobs=${2:-}; break ;;
          -j*) jobs=${1#-j}; break ;;
        esac
        shift
      done
      break
    fi
    # The parent's id: the fourth field of stat, after the command's name in
    # parentheses (which may hold blanks).
    pid=$(sed 's/.*) [A-Za-z] \([0-9]*\).*/\1/' "/proc/$pid/stat")
  done
fi
case $jobs in
  ''|*[!0-9]*) exec "$cmake" --build "$dir" --target install ;;
  *) exec "$cmake" --build "$dir" --target install -j "$jobs" ;;
esac
