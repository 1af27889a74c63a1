#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a fresh prefix, then builds and runs a tiny host
# against it three ways: through find_package(zephlin) with no standard set,
# the same as a C++14 project, and through plain
# `pkg-config --cflags --libs zephlin` with no flags of its own. Each must
# print the expected lines on standard output and nothing on standard error.
# Then it builds the example host the same way and runs it for a moment.
# Usage: run_packaging_test.sh BUILD_DIR SOURCE_DIR EXAMPLE_DIR
set -euo pipefail
build=$1
src=$2
example=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
expected="1.0.9 iPod classic
events 0 1 2 3 
[host:0] the host's own line
[zephlin:0] device is removed !!!"

cmake --install "$build" --prefix "$prefix" >/dev/null

check() {  # check WHAT PROGRAM
  local out err
  out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$2" 2>"$work/stderr") ||
    { echo "$1: consumer failed"; cat "$work/stderr"; exit 1; }
  err=$(cat "$work/stderr")
  [ "$out" = "$expected" ] || { echo "$1: consumer printed '$out', expected '$expected'"; exit 1; }
  [ -z "$err" ] || { echo "$1: consumer wrote on standard error: '$err'"; exit 1; }
}

for standard in "" 14; do
  dir="$work/cmake-build$standard"
  cmake -S "$src/consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" ${standard:+-DCMAKE_CXX_STANDARD=$standard} >/dev/null
  cmake --build "$dir" >/dev/null
  check "find_package${standard:+ (C++$standard)}" "$dir/consumer"
done

pcdir=$(dirname "$(find "$prefix" -name zephlin.pc | head -n1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zephlin)
# shellcheck disable=SC2086
c++ "$src/consumer/main.cpp" -o "$work/pc-consumer" $flags
check pkg-config "$work/pc-consumer"

cmake -S "$example" -B "$work/example-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example-build" >/dev/null
out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/example-build/zephlin-example-host" --seconds 1)
first=$(head -n1 <<<"$out")
[ "$first" = "libzephlin 1.0.9" ] || { echo "example host printed '$out'"; exit 1; }
grep -q "^watching for 1 s: disk-mode volumes yes" <<<"$out" || { echo "example host printed '$out'"; exit 1; }
grep -q "device(s) listed at the end$" <<<"$out" || { echo "example host did not finish: '$out'"; exit 1; }
echo "every consumer printed what it should and nothing on standard error; the example host ran"
