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
# The tool's manual page and bash completion are installed where man and
# bash-completion look; the completion offers commands, then the command's
# options (bash-completion's helpers stubbed: only the script's own logic runs).
[ -s "$prefix/share/man/man1/zephlin.1" ] || { echo "no manual page installed"; exit 1; }
completion="$prefix/share/bash-completion/completions/zephlin"
[ -s "$completion" ] || { echo "no bash completion installed"; exit 1; }
complete_words() {  # complete_words WORD... (the last one is being completed)
  bash -c '
    _init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${COMP_WORDS[cword]}; prev=${COMP_WORDS[cword-1]}; }
    _filedir() { :; }
    . "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _zephlin
    echo "${COMPREPLY[*]}"' "$completion" zephlin "$@"
}
[ "$(complete_words li)" = "list" ] || { echo "completion of 'li': '$(complete_words li)'"; exit 1; }
[ "$(complete_words --json lo)" = "lookup" ] || { echo "completion of '--json lo': '$(complete_words --json lo)'"; exit 1; }
[ "$(complete_words watch --d)" = "--disk --demo" ] || { echo "completion of 'watch --d': '$(complete_words watch --d)'"; exit 1; }
[ "$(complete_words lookup --mo)" = "--model" ] || { echo "completion of 'lookup --mo': '$(complete_words lookup --mo)'"; exit 1; }

# The shipped libraries take connections and SSL from libimobiledevice and
# nothing else: lockdown, pairing and the service clients are the bridge's
# own, so every device byte passes its parsing gate.
bridge=$(find "$prefix" -name 'libmobilebridge.so.*' -type f | head -n1)
[ -n "$bridge" ] || { echo "no libmobilebridge installed"; exit 1; }
imports=$(nm -D --undefined-only "$bridge")
grep -q ' idevice_connect$' <<<"$imports" ||
  { echo "libmobilebridge does not import idevice_connect: nm gave no usable answer"; exit 1; }
while IFS= read -r lib; do
  clients=$(nm -D --undefined-only "$lib" | grep -E ' (lockdownd|instproxy|afc|np)_' || true)
  [ -z "$clients" ] || { echo "$lib imports libimobiledevice's clients: $clients"; exit 1; }
done < <(find "$prefix" -name '*.so*' -type f)

echo "every consumer printed what it should and nothing on standard error; the example host ran"
