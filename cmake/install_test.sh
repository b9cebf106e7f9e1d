#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small C program
# against the installed copy, once through pkg-config and once through the
# CMake package, then runs both with only the installed library to load.
set -euo pipefail
build=$1
cc=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/q7zepa32.h lib/pkgconfig/zepa.pc lib/cmake/zepa/zepaConfig.cmake bin/ZPMSG.MLE bin/q7msg; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/lib/libq7zepa32.so" | awk '/SONAME/ {print $2}')
[ -n "$soname" ] && [ -e "$prefix/lib/$soname" ] || { echo "no soname link: '$soname'"; exit 1; }

mkdir -p "$scratch/client"
cat > "$scratch/client/client.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "q7zepa32.h"

int main(void) {
    const char *v = q7ROOTWORD();
    printf("%s\n", v);
    return strstr(v, "ZEPA") != NULL ? 0 : 1;
}
C
cflags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags zepa)
libs=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --libs zepa)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Werror $cflags -o "$scratch/client/by_pkgconfig" "$scratch/client/client.c" $libs
LD_LIBRARY_PATH=$prefix/lib "$scratch/client/by_pkgconfig" | grep -q "ZEPA"

cat > "$scratch/client/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(client C)
find_package(zepa 5 REQUIRED)
add_executable(by_cmake client.c)
target_link_libraries(by_cmake PRIVATE zepa::q7zepa32)
CM
cmake -S "$scratch/client" -B "$scratch/client/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$scratch/client/build" >/dev/null
# The CMake package's target carries the library's path: it runs as built.
"$scratch/client/build/by_cmake" | grep -q "ZEPA"
echo "installed copy OK ($soname)"
