#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, builds a C program against it with
# pkg-config alone, runs it without LD_LIBRARY_PATH and checks its standard error. The flags
# ask for no run path: the program names the prefix's library directory itself.
set -euo pipefail
build_dir=$1
program=$2
sanitizer_flags=${3:-}  # the build's sanitizer, whose runtime the installed library needs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs quillvane)
[[ "$flags" != *rpath* ]] || { echo "pkg-config asks for a run path: $flags"; exit 1; }
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o "$work/check" "$program" $sanitizer_flags $flags -Wl,-rpath,"$work/prefix/lib"
unset LD_LIBRARY_PATH
"$work/check" 2>"$work/stderr" || { cat "$work/stderr"; exit 1; }

prefix='Thread [^:]+:quillvane-c-api\.cc:[0-9]+:'
expected=(
  "${prefix}quillvane_create_stream\(\): Quillvane transcriber handle is invalid: handle 42"
  "${prefix}quillvane_transcribe_stream\(\): Quillvane transcriber handle is invalid: handle -1"
  "${prefix}quillvane_load_transcriber_from_files\(\): Failed to load transcriber: Unknown transcriber option: 'colour'"
  ""
  "${prefix}quillvane_load_transcriber_from_files\(\): Failed to load transcriber: Model directory does not exist at path '/nonexistent/models'"
  ""
  "${prefix}quillvane_load_transcriber_from_files\(\): Failed to load transcriber: Invalid model architecture: 6"
  ""
)
mapfile -t actual <"$work/stderr"
if [ "${#actual[@]}" -ne "${#expected[@]}" ]; then
  echo "expected ${#expected[@]} lines on standard error, got ${#actual[@]}:"; cat "$work/stderr"; exit 1
fi
for i in "${!expected[@]}"; do
  if ! [[ "${actual[$i]}" =~ ^${expected[$i]}$ ]]; then
    echo "line $i: '${actual[$i]}' does not match '${expected[$i]}'"; exit 1
  fi
done
echo "installed C interface OK"
