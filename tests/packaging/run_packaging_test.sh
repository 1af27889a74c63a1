#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build (and, when given, a build of the other Qt variant) into
# one fresh prefix, after checking that the two variants install the same
# path only where the file is shared by both (the log library and its
# header, the udev rule). Then, for each variant in the prefix, it builds and
# runs a tiny host against it four ways: through its CMake package with no
# standard set, the same as a C++14 project, and through plain
# `pkg-config --cflags --libs` with no flags of its own, with g++ and with
# clang++ (whose default is C++14); forced to C++14, the headers stop it
# with their own error first. Each must print the
# expected lines on standard output and nothing on standard error. Then it
# builds each variant's example host the same way and runs it for a moment,
# and the C example host through the variant's C module (zephlin-c,
# zephlin-qt6-c), and runs the installed Python package.
# Usage: run_packaging_test.sh BUILD_DIR SOURCE_DIR EXAMPLE_DIR [OTHER_VARIANT_BUILD_DIR]
set -euo pipefail
build=$1
src=$2
example=$3
other=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
expected="1.0.9 iPod classic
events 0 1 2 3 
[host:0] the host's own line
[zephlin:0] device is removed !!!"

cache_value() {  # cache_value BUILD_DIR NAME
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

builds=("$build")
[ -n "$other" ] && builds+=("$other")
variants=()
for b in "${builds[@]}"; do
  variants+=("$(cache_value "$b" ZEPHLIN_QT)")
  alone="$work/alone-${variants[-1]}"
  cmake --install "$b" --prefix "$alone" >/dev/null
  (cd "$alone" && find . -type f -o -type l | sort) >"$alone.files"
  cmake --install "$b" --prefix "$prefix" >/dev/null
done
if [ ${#builds[@]} -eq 2 ]; then
  [ "${variants[0]}" != "${variants[1]}" ] || { echo "both builds are the Qt ${variants[0]} variant"; exit 1; }
  # What both install: only the shared files.
  both=$(comm -12 "$work/alone-${variants[0]}.files" "$work/alone-${variants[1]}.files" |
    grep -v -E '^\./lib/libsupportkit\.so(\.1|\.1\.0\.0)?$|^\./include/supportkit/[a-z_]+\.h$|^\./lib/udev/rules\.d/70-zephlin-ipod\.rules$' || true)
  [ -z "$both" ] || { echo "both variants install these paths:"; echo "$both"; exit 1; }
  for f in include/supportkit/log.h lib/udev/rules.d/70-zephlin-ipod.rules; do
    cmp -s "$work/alone-${variants[0]}/$f" "$work/alone-${variants[1]}/$f" || { echo "the variants' $f differ"; exit 1; }
  done
fi

check() {  # check WHAT PROGRAM
  local out err
  out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$2" 2>"$work/stderr") ||
    { echo "$1: consumer failed"; cat "$work/stderr"; exit 1; }
  err=$(cat "$work/stderr")
  [ "$out" = "$expected" ] || { echo "$1: consumer printed '$out', expected '$expected'"; exit 1; }
  [ -z "$err" ] || { echo "$1: consumer wrote on standard error: '$err'"; exit 1; }
}

for qt in "${variants[@]}"; do
  package=zephlin
  [ "$qt" = 6 ] && package=zephlin-qt6
  for standard in "" 14; do
    dir="$work/cmake-build$qt-$standard"
    cmake -S "$src/consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DZEPHLIN_QT="$qt" \
      ${standard:+-DCMAKE_CXX_STANDARD=$standard} >/dev/null
    cmake --build "$dir" >/dev/null
    check "$package: find_package${standard:+ (C++$standard)}" "$dir/consumer"
  done

  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs "$package")
  # shellcheck disable=SC2086
  c++ "$src/consumer/main.cpp" -o "$work/pc-consumer$qt" $flags
  check "$package: pkg-config" "$work/pc-consumer$qt"
  # clang 14 defaults to C++14: the module's flags bring C++17, and a host
  # that forces C++14 after them is stopped first by the headers' one line
  # saying what they need.
  # shellcheck disable=SC2086
  clang++ "$src/consumer/main.cpp" -o "$work/clang-consumer$qt" $flags
  check "$package: pkg-config, clang++ without -std" "$work/clang-consumer$qt"
  # shellcheck disable=SC2086
  if clang++ -fsyntax-only "$src/consumer/main.cpp" $flags -std=c++14 2>"$work/cxx14.err"; then
    echo "$package: the headers compiled as C++14"; exit 1
  fi
  first=$(grep -m1 "error:" "$work/cxx14.err")
  [[ "$first" == *"zephlin/language_level.h:"*"error:"*"need C++17 or later"* ]] ||
    { echo "$package: the first error below C++17 is not the headers' own: '$first'"; exit 1; }

  cmake -S "$example" -B "$work/example-build$qt" -DCMAKE_PREFIX_PATH="$prefix" -DZEPHLIN_QT="$qt" >/dev/null
  cmake --build "$work/example-build$qt" >/dev/null
  out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/example-build$qt/zephlin-example-host" --seconds 1)
  first=$(head -n1 <<<"$out")
  [ "$first" = "libzephlin 1.0.9" ] || { echo "$package: example host printed '$out'"; exit 1; }
  grep -q "^watching for 1 s: disk-mode volumes yes" <<<"$out" || { echo "$package: example host printed '$out'"; exit 1; }
  grep -q "device(s) listed at the end$" <<<"$out" || { echo "$package: example host did not finish: '$out'"; exit 1; }
  # The example the -dev files carry is the one just built.
  diff -r "$example" "$prefix/share/doc/lib$package-dev/examples/host" >/dev/null ||
    { echo "$package: the installed example differs from $example"; exit 1; }
  for page in host-guide.md architecture.md; do
    [ -s "$prefix/share/doc/lib$package-dev/$page" ] || { echo "$package: no $page installed"; exit 1; }
  done

  # The C example host, C99 with every warning an error, through the C
  # interface's own pkg-config module (no Qt, no C++ flags): it hears the demo
  # scene, describes the devices it kept past their departure, and describes a
  # volume folder holding an iPod's SysInfoExtended.
  c_host="$(dirname "$example")/c-host"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -pedantic -Werror "$c_host/main.c" -o "$work/c-host$qt" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs "$package-c") -lpthread
  out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/c-host$qt" --demo 2>"$work/stderr") ||
    { echo "$package: C host --demo failed: $out $(cat "$work/stderr")"; exit 1; }
  for line in "event DFU_CONNECTED         dfu      -" "kept: mobile, Demo iPhone, iPhone 6, firmware 12.5.7," \
              "kept: disk, Demo iPod, iPod classic, firmware 1.1.3," "done"; do
    grep -qF -- "$line" <<<"$out" || { echo "$package: C host --demo printed '$out', without '$line'"; exit 1; }
  done
  [ "$(grep -c '^event ' <<<"$out")" = 18 ] || { echo "$package: C host heard other events: '$out'"; exit 1; }
  volume="$work/volume$qt/CLASSIC"
  mkdir -p "$volume/iPod_Control/Device"
  cp "$src/../data/sysinfo/classic_6g.SysInfoExtended.plist" "$volume/iPod_Control/Device/SysInfoExtended"
  out=$(LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/c-host$qt" --volume "$volume") ||
    { echo "$package: C host --volume failed: $out"; exit 1; }
  grep -q "^description of $volume: SysInfoExtended, serial number " <<<"$out" &&
    grep -q "^kept: disk, CLASSIC, iPod classic, " <<<"$out" || { echo "$package: C host --volume printed '$out'"; exit 1; }
done

# The shipped libraries take connections and SSL from libimobiledevice and
# nothing else: lockdown, pairing and the service clients are the bridge's
# own, so every device byte passes its parsing gate.
bridges=$(find "$prefix" -name 'libmobilebridge*.so.*' -type f)
[ -n "$bridges" ] || { echo "no libmobilebridge installed"; exit 1; }
for bridge in $bridges; do
  imports=$(nm -D --undefined-only "$bridge")
  grep -q ' idevice_connect$' <<<"$imports" ||
    { echo "$bridge does not import idevice_connect: nm gave no usable answer"; exit 1; }
done
while IFS= read -r lib; do
  clients=$(nm -D --undefined-only "$lib" | grep -E ' (lockdownd|instproxy|afc|np)_' || true)
  [ -z "$clients" ] || { echo "$lib imports libimobiledevice's clients: $clients"; exit 1; }
done < <(find "$prefix" -name '*.so*' -type f)

# The tool's manual page and bash completion are installed where man and
# bash-completion look, by the build that installs the tool; the completion
# offers commands, then the command's options (bash-completion's helpers
# stubbed: only the script's own logic runs).
if [ -x "$prefix/bin/zephlin" ]; then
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
fi

# The Python package from the prefix as installed (by the build that
# installs the tools): no build step, no library path; it finds the prefix's
# library and plays the demo scene.
init=$(find "$prefix" -path '*/zephlin/__init__.py' | head -n1)
if [ -n "$init" ]; then
  pydir=$(dirname "$init")
  [ "$(cd / && env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" python3 -c 'import zephlin; print(zephlin.version())')" = 1.0.9 ] ||
    { echo "the installed Python package does not import"; exit 1; }
  out=$(cd / && env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" python3 -m zephlin watch --demo 2>&1) ||
    { echo "python3 -m zephlin watch --demo failed: $out"; exit 1; }
  grep -q "^zephlin: -- the DFU-mode device is unplugged$" <<<"$out" && grep -q "  DFU_DISCONNECTED  " <<<"$out" ||
    { echo "python3 -m zephlin watch --demo printed '$out'"; exit 1; }
fi

echo "Qt ${variants[*]}: every consumer printed what it should and nothing on standard error; the example hosts ran"
