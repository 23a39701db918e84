#!/usr/bin/env bash
# Runs the whole test suite of a built tree three times back to back while
# one busy process per core runs beside it, and tells how many runs passed.
# Not part of CI: it shows tests that fail by timing on a loaded machine.
#
#   scripts/test-under-load.sh [build-dir] [ctest arguments...]
#
# RUNS (3), BUSY (number of cores) and JOBS (ctest -j, number of cores)
# may be set in the environment.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
shift || true
RUNS=${RUNS:-3}
BUSY=${BUSY:-$(nproc)}
JOBS=${JOBS:-$(nproc)}

if [ ! -f "$BUILD_DIR/CTestTestfile.cmake" ]; then
    echo "no test tree in $BUILD_DIR: build it first (scripts/test.sh)" >&2
    exit 2
fi

busy_pids=()
stop_busy() {
    for pid in "${busy_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${busy_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$BUSY"); do
    yes >/dev/null &
    busy_pids+=("$!")
done
echo "$BUSY busy processes beside the suite (ctest -j$JOBS), $RUNS runs"

passed=0
failed=0
for run in $(seq "$RUNS"); do
    echo "=== run $run of $RUNS"
    if ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
