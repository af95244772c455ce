#!/usr/bin/env bash
# Runs the document layer's fuzz targets side by side, each from its seeds, for a given time.
# Usage: tests/fuzz/run-fuzzers.sh BUILD_DIR [SECONDS] [WORK_DIR]
# BUILD_DIR must be configured with CC=clang CXX=clang++ -DQUILLVANE_FUZZ=ON
# -DQUILLVANE_SANITIZE=ON and have the three targets built.
set -euo pipefail
build=${1:?build directory}
seconds=${2:-600}
work=${3:-$build/fuzz-work}
targets=(package-reader-fuzzer rtf-reader-fuzzer attributed-text-codec-fuzzer)
mkdir -p "$work"
pids=()
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/$target"
  corpus="$work/$target-corpus"
  mkdir -p "$corpus" "$work/$target-findings"
  QUILLVANE_FUZZ_SEED_DIR="$corpus" "$binary" >/dev/null
  "$binary" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$work/$target-findings/" -print_final_stats=1 \
    >"$work/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "${targets[$i]}: FINDING (see $work/${targets[$i]}.log)"
    status=1
  else
    echo "${targets[$i]}: no finding; $(grep -E 'stat::number_of_executed_units' "$work/${targets[$i]}.log")"
  fi
done
exit $status
