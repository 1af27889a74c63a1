#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a fresh prefix, then builds and runs a tiny host
# against it three ways: through find_package(zephlin) with no standard set,
# the same as a C++14 project, and through plain
# `pkg-config --cflags --libs zephlin` with no flags of its own. Each must
# print the expected lines on standard output and nothing on standard error.
# Then it builds the example host the same way and runs it for a moment,
# builds the C example host through pkg-config and runs it, and runs the
# installed Python package.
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

# The C example host, C99 with every warning an error, through the C
# interface's own pkg-config module (no Qt, no C++ flags): it hears the demo
# scene, describes the devices it kept past their departure, and describes a
# volume folder holding an iPod's SysInfoExtended.
c_host="$(dirname "$example")/c-host"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$c_host/main.c" -o "$work/c-host" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zephlin-c) -lpthread
out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/c-host" --demo 2>"$work/stderr") ||
  { echo "C host --demo failed: $out $(cat "$work/stderr")"; exit 1; }
for line in "event DFU_CONNECTED         dfu      -" "kept: mobile, Demo iPhone, iPhone 6, firmware 12.5.7," \
            "kept: disk, Demo iPod, iPod classic, firmware 1.1.3," "done"; do
  grep -qF -- "$line" <<<"$out" || { echo "C host --demo printed '$out', without '$line'"; exit 1; }
done
[ "$(grep -c '^event ' <<<"$out")" = 18 ] || { echo "C host heard other events: '$out'"; exit 1; }
volume="$work/volume/CLASSIC"
mkdir -p "$volume/iPod_Control/Device"
cp "$src/../data/sysinfo/classic_6g.SysInfoExtended.plist" "$volume/iPod_Control/Device/SysInfoExtended"
out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/c-host" --volume "$volume") ||
  { echo "C host --volume failed: $out"; exit 1; }
grep -q "^description of $volume: SysInfoExtended, serial number " <<<"$out" &&
  grep -q "^kept: disk, CLASSIC, iPod classic, " <<<"$out" || { echo "C host --volume printed '$out'"; exit 1; }

# The Python package from the prefix as installed: no build step, no
# library path; it finds the prefix's library and plays the demo scene.
pydir=$(dirname "$(find "$prefix" -path '*/zephlin/__init__.py' | head -n1)")
[ "$(cd / && env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" python3 -c 'import zephlin; print(zephlin.version())')" = 1.0.9 ] ||
  { echo "the installed Python package does not import"; exit 1; }
out=$(cd / && env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" python3 -m zephlin watch --demo 2>&1) ||
  { echo "python3 -m zephlin watch --demo failed: $out"; exit 1; }
grep -q "^zephlin: -- the DFU-mode device is unplugged$" <<<"$out" && grep -q "  DFU_DISCONNECTED  " <<<"$out" ||
  { echo "python3 -m zephlin watch --demo printed '$out'"; exit 1; }

echo "every consumer printed what it should and nothing on standard error; the example hosts ran"
