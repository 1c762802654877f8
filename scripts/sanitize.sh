#!/usr/bin/env bash
# Builds the native libraries with their tests, and the integration suites
# of the areas that parse outside input or hold native buffers (embedded
# files, databases, speech, mail), with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs them. Any finding
# (a bad access, a leak, undefined behaviour) fails its test. The window
# tests (Xvfb, WebKit) stay out: what they cover beyond the command table is
# WebKit's own code, and each takes minutes under the sanitizers; so do the
# project suites, whose time goes to the git child processes they drive.
# Expects what scripts/setup.sh installs. FG_JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build-sanitize
jobs="${FG_JOBS:-$(nproc)}"

# Every native component; the web front end, the engines and the
# benchmarks are no native code of ours under test.
components=$(sed -n '/^set(FG_ALL_COMPONENTS/,/)/p' CMakeLists.txt | sed -e 's/^set(FG_ALL_COMPONENTS//' -e 's/)//' |
  tr -s ' \n' '\n' | grep -v -x -e web -e engines -e bench -e '' | paste -sd ';')
areas="context;speech;scaffold;mail"
window_tests='window|webdriver|^frontend-'

# Also for the build: test discovery runs every test binary once.
# intercept_tls_get_addr=0: the sanitizers' own record of the dynamic TLS
# blocks (those of modules loaded later, such as GIO's TLS backend) goes
# stale under glibc 2.36, and LeakSanitizer's check at exit then reads a
# block range that is no memory ("DTLS 9 at 0x000900000410-…") and its tracer
# dies of signal 11: a speech download test failed so in 4 of 30 runs, and
# in none of 60 without it. The blocks' pointers are then not roots of the
# leak check; no suite reports a leak for it.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Line tables are all a finding's stack needs (-g1), as in scripts/setup.sh.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFG_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DFG_COMPONENTS="$components" -DFG_TEST_AREAS="$areas"
cmake --build "$tree" -j "$jobs"
# A failed test runs once more, as the other suites do; every second try
# is named at the end.
scripts/ctest-retry.sh 2 "$tree" --output-on-failure -j "$jobs" --timeout 900 -E "$window_tests"
