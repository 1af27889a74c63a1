#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a fresh prefix, then builds and runs a tiny host
# against it twice: once through find_package(zephlin), once through
# pkg-config. Usage: run_packaging_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
expected="1.0.9 iPod classic"

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$src/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/cmake-build/consumer")
[ "$out" = "$expected" ] || { echo "find_package consumer printed '$out', expected '$expected'"; exit 1; }

pcdir=$(dirname "$(find "$prefix" -name zephlin.pc | head -n1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zephlin)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir zephlin)
# shellcheck disable=SC2086
c++ -std=c++17 -fPIC "$src/consumer/main.cpp" -o "$work/pc-consumer" $flags -Wl,-rpath,"$libdir"
out=$("$work/pc-consumer")
[ "$out" = "$expected" ] || { echo "pkg-config consumer printed '$out', expected '$expected'"; exit 1; }
echo "both consumers printed: $out"
