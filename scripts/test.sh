#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# The test programs mostly wait on the service, the stand-ins and the
# database: twice as many side by side as there are cores
TEST_JOBS=${TEST_JOBS:-$((2 * JOBS))}
WERROR=OFF
options=()
if [ -n "${CI:-}" ]; then
    WERROR=ON
    # CI runs the suite only: no benchmarks or tool programs, and line
    # tables for debug info (enough for backtraces, a much faster build)
    options=(-DVELMARA_BUILD_BENCH=OFF -DVELMARA_BUILD_TOOLS=OFF -DVELMARA_DEBUG_LINES=ON)
fi

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARA_WERROR="$WERROR" "${options[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS" "$@"
