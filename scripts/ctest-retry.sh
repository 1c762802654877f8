#!/usr/bin/env bash
# ctest-retry.sh TRIES TREE [CTEST ARGS...]: runs the suites of the build
# tree TREE, then each failed suite again, up to TRIES runs in all. Every
# suite that passed only on a later run is named at the end ("needed a
# second try: …"): each is a fault to find, not noise. Fails when a suite
# failed every run.
set -uo pipefail
tries=$1 tree=$2
shift 2
failed_log="$tree/Testing/Temporary/LastTestsFailed.log"
names() { sed -e 's/^[0-9]*://' "$failed_log" 2>/dev/null; }
# An earlier run's list would otherwise pass for this one's when this run
# fails before any suite (none found, a broken tree).
rm -f "$failed_log"
ctest --test-dir "$tree" "$@" && exit 0
status=$?
mapfile -t first < <(names)
if [ ${#first[@]} -eq 0 ]; then
  echo "ctest failed ($status) without naming a failed suite"
  exit "$status"
fi
still=("${first[@]}")
for ((run = 2; run <= tries && ${#still[@]} > 0; ++run)); do
  if ctest --test-dir "$tree" "$@" --rerun-failed; then still=()
  else
    # A rerun that names nothing failed as a whole: the suites stay failed.
    mapfile -t now < <(names)
    [ ${#now[@]} -gt 0 ] && still=("${now[@]}")
  fi
done
for t in "${first[@]}"; do
  printf '%s\n' "${still[@]}" | grep -qxF -- "$t" || echo "needed a second try: $t"
done
if [ ${#still[@]} -gt 0 ]; then
  echo "failed every run: ${still[*]}"
  exit 1
fi
