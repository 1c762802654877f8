#!/usr/bin/env bash
# Builds the native libraries, the application library and their tests with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and
# runs them. Any finding (a bad access, a leak, undefined behaviour) fails
# its test. The window tests (Xvfb, WebKit) stay out: what they cover beyond
# the command table is WebKit's own code, and each takes minutes under the
# sanitizers. Expects what scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build-sanitize

components="libs/ferngrove-support;libs/ferngrove-keychain;third_party/sqlcipher;third_party/whisper"
components+=";libs/ferngrove-context;libs/ferngrove-project;libs/ferngrove-arch;libs/ferngrove-project-native"
components+=";libs/ferngrove-speech-native;libs/ferngrove-scaffold;libs/ferngrove-mail;libs/ferngrove-shell"
components+=";src;tools;tests"
window_tests='window|webdriver|^frontend-'

# Also for the build: test discovery runs every test binary once.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFG_SANITIZE=ON -DFG_COMPONENTS="$components"
cmake --build "$tree" -j "${FG_JOBS:-$(nproc)}"
ctest --test-dir "$tree" --output-on-failure -j "${FG_JOBS:-$(nproc)}" --timeout 900 -E "$window_tests"
