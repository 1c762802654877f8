#!/usr/bin/env bash
# scripts/ctest-retry.sh over a project of its own: a suite that passes only
# on its second run is named, one that fails every run fails the call, and a
# run that fails without naming a failed suite is never taken for a pass.
set -uo pipefail
retry=$(cd "$(dirname "$0")/../.." && pwd)/scripts/ctest-retry.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi; }

mkdir "$work/src"
cat > "$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(retry NONE)
enable_testing()
add_test(NAME steady COMMAND true)
add_test(NAME flaky COMMAND sh -c "test -e '$work/mark' || { touch '$work/mark'; exit 1; }")
add_test(NAME broken COMMAND false)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null || exit 1

out=$("$retry" 2 "$work/build" -R '^(steady|flaky)$' 2>&1); rc=$?
check "a suite that passed on its second run passes the call" "$rc"
grep -qx "needed a second try: flaky" <<<"$out"; check "and is named" $?
! grep -q "needed a second try: steady" <<<"$out"; check "a suite that passed at once is not" $?

out=$("$retry" 2 "$work/build" -R '^(steady|broken)$' 2>&1); rc=$?
[ "$rc" != 0 ]; check "a suite that failed every run fails the call" $?
grep -qx "failed every run: broken" <<<"$out"; check "and is named" $?

# A failed list of an earlier run is still on disk (here one naming a suite
# that passes now): a run that fails before any suite (none matches) must
# not read it as its own.
printf '2:flaky\n' > "$work/build/Testing/Temporary/LastTestsFailed.log"
out=$("$retry" 2 "$work/build" -R '^nothing$' --no-tests=error 2>&1); rc=$?
[ "$rc" != 0 ]; check "a run that failed without a failed suite fails the call" $?
! grep -q "needed a second try" <<<"$out"; check "and names no second try" $?

exit $((failures > 0))
