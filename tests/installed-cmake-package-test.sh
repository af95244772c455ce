#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, builds the C and C++ check programs in a
# separate CMake project that finds the prefix with find_package(Quillvane) alone, and runs
# them without LD_LIBRARY_PATH.
set -euo pipefail
build_dir=$1
consumer_dir=$2
c_program=$3
cxx_program=$4
sanitizer_flags=${5:-}  # the build's sanitizer, whose runtime the installed libraries need
link_flags=${6:-}       # what the sanitizer's runtime needs besides, at link time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
unset LD_LIBRARY_PATH PKG_CONFIG_PATH
cmake -S "$consumer_dir" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCHECK_C_SOURCE="$c_program" -DCHECK_CXX_SOURCE="$cxx_program" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $sanitizer_flags" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $sanitizer_flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

"$work/build/c-api-check" 2>/dev/null || { echo "C check failed with status $?"; exit 1; }
out=$("$work/build/binding-check" 2>/dev/null) || { echo "binding check failed with status $?"; exit 1; }
[ "$out" = "$work/prefix/share/quillvane" ] || { echo "frameworkBundle is '$out'"; exit 1; }
echo "installed CMake package OK"
