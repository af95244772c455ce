#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and runs the tool's refusal, interrupt and
# full-disk tables against the installed quillvane-transcribe, without LD_LIBRARY_PATH.
#   installed-tool-test.sh BUILD_DIR TEST_PROGRAM
set -euo pipefail
build_dir=$1
test_program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
unset LD_LIBRARY_PATH
QUILLVANE_TRANSCRIBE_UNDER_TEST="$work/prefix/bin/quillvane-transcribe" \
  "$test_program" --gtest_filter='*TranscribeToolRefusal*:*TranscribeToolInterrupt*:TranscribeToolDisk.*'
