#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each on its committed corpus for a
# while; any finding fails the run. New inputs go to a scratch directory,
# never into fuzz/corpus; findings are kept under the build directory.
#
#   FUZZ_SECONDS   seconds per target (60)
#   FUZZ_BUILD_DIR build directory (build-fuzz)
#   FUZZ_TARGETS   targets to run (all)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
TARGETS=${FUZZ_TARGETS:-"message_binary message_json content_json uncompress records"}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMARA_FUZZ=ON -DVELMARA_BUILD_TESTS=OFF -DVELMARA_BUILD_BENCH=OFF -DVELMARA_BUILD_TOOLS=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_targets

# Longest input (bytes) and largest single block (MiB) of a target. The
# targets check the heap a decode holds at once themselves (24 times its
# input); single blocks above the packet and content limits are findings.
max_len() {
    case "$1" in
        message_binary|message_json) echo 65536 ;;
        *) echo 32768 ;;
    esac
}
malloc_limit() {
    case "$1" in
        message_binary|message_json) echo 160 ;;  # a content inflates up to 64 MiB
        *) echo 16 ;;
    esac
}

FINDINGS="$BUILD_DIR/fuzz-findings"
mkdir -p "$FINDINGS"
rm -f "$FINDINGS"/*.status

# One fuzzer is one process on one core: JOBS of them run side by side
fuzz_one() {
    local target=$1 scratch log status=0
    scratch=$(mktemp -d)
    log="$FINDINGS/$target.log"
    "$BUILD_DIR/fuzz/fuzz_$target" "$scratch" "fuzz/corpus/$target" \
        -max_total_time="$SECONDS_PER_TARGET" -max_len="$(max_len "$target")" \
        -malloc_limit_mb="$(malloc_limit "$target")" -rss_limit_mb=2048 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$FINDINGS/$target-" >"$log" 2>&1 || status=$?
    echo "$status" >"$FINDINGS/$target.status"
    rm -rf "$scratch"
}

for target in $TARGETS; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do
        wait -n
    done
    echo "== fuzz_$target for ${SECONDS_PER_TARGET} s (log: $FINDINGS/$target.log)"
    fuzz_one "$target" &
done
wait

failed=()
for target in $TARGETS; do
    log="$FINDINGS/$target.log"
    echo "== fuzz_$target"
    if [ "$(cat "$FINDINGS/$target.status" 2>/dev/null)" = 0 ]; then
        grep -E '^(Done|stat::|Largest heap)|^#[0-9]+[[:space:]]+DONE' "$log" || true
    else
        tail -n 60 "$log"
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]} (inputs and logs under $FINDINGS)" >&2
    exit 1
fi
echo "Fuzzing found nothing"
