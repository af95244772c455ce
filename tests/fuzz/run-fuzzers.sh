#!/usr/bin/env bash
# Runs fuzz targets from their committed seeds, two at a time, each for a given time, and
# prints each one's final figures (executions, coverage, corpus size).
# Usage: tests/fuzz/run-fuzzers.sh BUILD_DIR [SECONDS] [WORK_DIR] [TARGET...]
# BUILD_DIR is configured with CC=clang CXX=clang++ -DQUILLVANE_FUZZ=ON and has the
# quillvane-fuzzers target built. Without targets, every one is run. A finding is kept in
# WORK_DIR/<target>/ (crash-*, leak-*, timeout-*); the run's log is WORK_DIR/<target>/fuzz-0.log.
set -euo pipefail
shopt -s extglob
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-1800}
work=$(mkdir -p "${3:-$build/fuzz-work}" && cd "${3:-$build/fuzz-work}" && pwd)
shift $(($# < 3 ? $# : 3))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(package-reader-fuzzer rtf-reader-fuzzer attributed-text-codec-fuzzer wav-file-fuzzer
           load-options-fuzzer bin-tokenizer-fuzzer streaming-config-fuzzer)
fi

# run TARGET: fuzzes one target in its own directory (libFuzzer writes fuzz-0.log there).
run() {
  local target=$1 dir="$work/$1"
  mkdir -p "$dir/corpus"
  cp -n "$root/tests/fuzz/corpus/$target/"* "$dir/corpus/"
  (cd "$dir" && nice -n 10 "$build/tests/fuzz/$target" corpus -max_total_time="$seconds" -jobs=1 -workers=1 \
    -timeout=30 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$dir/" >/dev/null 2>&1) || true
  local done_line
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/fuzz-0.log" | tail -1 || true)
  if compgen -G "$dir/@(crash|leak|timeout|oom)-*" >/dev/null; then
    echo "$target: FINDING, see $dir"
  else
    echo "$target: no finding; ${done_line:-no final line}; corpus files $(ls "$dir/corpus" | wc -l)"
  fi
}

# Two workers take the targets in turn.
next=0
while [ $next -lt ${#targets[@]} ]; do
  run "${targets[$next]}" &
  if [ $((next + 1)) -lt ${#targets[@]} ]; then run "${targets[$((next + 1))]}" & fi
  wait
  next=$((next + 2))
done
