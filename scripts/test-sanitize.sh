#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (-DVELMARA_SANITIZE=ON) in its own build directory and runs the whole test
# suite under them. Fails when a test fails or when any process (the test
# programs and the velmara, marlet and stand-in processes they start) wrote a
# sanitizer report; the reports are printed at the end.
#
#   BUILD_DIR  build directory (build-sanitize)
#   JOBS       parallel compile jobs (nproc)
#   TEST_JOBS  parallel test programs (twice JOBS: they mostly wait)
#   arguments  passed on to ctest (e.g. -R service)
#
# The Firebird server of the test fixtures is not instrumented. Findings in
# third-party libraries are suppressed in scripts/sanitizers/*.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

BUILD_DIR=${BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((2 * JOBS))}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARA_WERROR=ON \
    -DVELMARA_SANITIZE=ON -DVELMARA_BUILD_BENCH=OFF -DVELMARA_BUILD_TOOLS=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"

# One report file per process that found something: <logs>/report.<pid>
logs=$(cd "$BUILD_DIR" && pwd)/sanitizer-reports
rm -rf "$logs"
mkdir -p "$logs"

# Exported: ctest hands them to the tests, the tests to the programs they start
supp=$root/scripts/sanitizers
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$logs/report"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp:log_path=$logs/report"

status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS" "$@" || status=$?

shopt -s nullglob
reports=("$logs"/report.*)
if [ ${#reports[@]} -gt 0 ]; then
    for report in "${reports[@]}"; do
        echo "==== $report"
        cat "$report"
    done
    echo "test-sanitize: ${#reports[@]} sanitizer report(s) in $logs" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "test-sanitize: ctest failed ($status)" >&2
    exit "$status"
fi
echo "test-sanitize: no sanitizer reports"
