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
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Line tables are all a finding's stack needs (-g1), as in scripts/setup.sh.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFG_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DFG_COMPONENTS="$components" -DFG_TEST_AREAS="$areas"
cmake --build "$tree" -j "$jobs"
# A failed test runs up to twice more: LeakSanitizer's own tracer can crash
# while a thread of a passing test is exiting ("Tracer caught signal 11"),
# which is no finding; a speech download test met it twice in a row on a
# loaded machine, and passes alone. A finding repeats, and fails every run.
scripts/ctest-retry.sh 3 "$tree" --output-on-failure -j "$jobs" --timeout 900 -E "$window_tests"
