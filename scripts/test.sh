#!/usr/bin/env bash
# Installs, builds and runs every test: the native suites under ctest (window
# tests start their own Xvfb), the front end's and engines' own suites, and
# the native library suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/sanitize.sh, its own build tree).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A failed suite runs once more: the window and browser suites drive real
# programs whose timings stretch on a busy machine. A fault fails both runs,
# and each suite that needed the second run is named.
scripts/ctest-retry.sh 2 build --output-on-failure -j "$(nproc)" --timeout 900
for dir in web engines; do
  if [ -f "$dir/package.json" ] && grep -q '"test"' "$dir/package.json"; then
    (cd "$dir" && npm test --silent)
  fi
done
scripts/sanitize.sh
