#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ (instrumented for
# libFuzzer, with the address and undefined-behaviour sanitizers) and runs
# them side by side, each for the given seconds (default 60), starting from
# the kept inputs of tests/fuzz/<target>/. Prints runs and crashes per
# target. A crash found is kept as tests/fuzz/<target>/crash-<hash>, so that
# the normal suite replays it from then on; the script then exits 1.
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_TARGET=${1:-60}
BUILD=${WYV_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${WYV_JOBS:-6}
TARGETS=(request_parser input_xml evaluator masker definition_loader)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DWYV_FUZZ=ON -DWYV_TESTS=OFF -DWYV_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]/#/fuzz_}"

RUNS="$BUILD/fuzz-runs"
rm -rf "$RUNS"
pids=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$RUNS/$t/corpus" "$RUNS/$t/artifacts"
  # The fuzzer grows its own corpus; the kept inputs stay as they are.
  "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -max_len=16384 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$RUNS/$t/artifacts/" \
    "$RUNS/$t/corpus" "tests/fuzz/$t" >"$RUNS/$t/log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

failed=0
printf '%-16s %12s %8s\n' target runs crashes
for t in "${TARGETS[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$RUNS/$t/log" | tail -1)
  crashes=0
  for f in "$RUNS/$t/artifacts"/*; do
    [ -f "$f" ] || continue
    crashes=$((crashes + 1))
    cp "$f" "tests/fuzz/$t/$(basename "$f")"
  done
  # A run that ended without its final figures stopped on a failure too.
  if [ -z "$runs" ]; then
    runs="?"
    [ "$crashes" -eq 0 ] && crashes=1
  fi
  printf '%-16s %12s %8s\n' "$t" "$runs" "$crashes"
  if [ "$crashes" -gt 0 ]; then
    failed=1
    echo "--- $t: last lines of $RUNS/$t/log" >&2
    tail -n 30 "$RUNS/$t/log" >&2
  fi
done
exit $failed
