#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, builds a C++ program against it with
# pkg-config alone and runs it without LD_LIBRARY_PATH (the flags ask for no run path: the
# program names the prefix's library directory itself), then moves the prefix and checks that
# the program and its resource directory follow.
set -euo pipefail
build_dir=$1
program=$2
sanitizer_flags=${3:-}  # the build's sanitizer, whose runtime the installed library needs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs quillvane-voice)
[[ "$flags" != *rpath* ]] || { echo "pkg-config asks for a run path: $flags"; exit 1; }
# shellcheck disable=SC2086
c++ -std=c++20 -Wall -Wextra -Werror -o "$work/check" "$program" $sanitizer_flags $flags -Wl,-rpath,"$work/prefix/lib"
unset LD_LIBRARY_PATH

expected_bundle() {  # the package data directory when the prefix has one, else the prefix
  if [ -d "$1/share/quillvane" ]; then echo "$1/share/quillvane"; else echo "$1"; fi
}
run_check() {
  local prefix=$1 out
  out=$("$work/check" 2>"$work/stderr") || { echo "check failed with status $?"; cat "$work/stderr"; exit 1; }
  if [ "$out" != "$(expected_bundle "$prefix")" ]; then
    echo "frameworkBundle is '$out', expected '$(expected_bundle "$prefix")'"; exit 1
  fi
}
run_check "$work/prefix"
# That run path names the prefix, so relocation is checked through the library's own
# run path: a program beside the moved libraries finds them through $ORIGIN.
mv "$work/prefix" "$work/moved"
c++ -std=c++20 -o "$work/check" "$program" $sanitizer_flags -I"$work/moved/include" -L"$work/moved/lib" \
  -Wl,-rpath,'$ORIGIN/../lib' -lquillvane-voice
mkdir -p "$work/moved/bin" && mv "$work/check" "$work/moved/bin/check"
out=$("$work/moved/bin/check" 2>/dev/null) || { echo "moved check failed"; exit 1; }
[ "$out" = "$(expected_bundle "$work/moved")" ] || { echo "moved frameworkBundle is '$out'"; exit 1; }
echo "installed binding OK"
