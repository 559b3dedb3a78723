#!/usr/bin/env bash
# Installs the project into a scratch prefix and builds consumers against the
# record library alone, the ways a distribution's users do: the example through
# CMake (shared and static) and through pkg-config, the static library inside
# a shared object, and a CMake project that does not ask for C++20 itself.
# Each reads a file the installed helper wrote.
#   consumer-links.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
module=vesk-clipboard-snapshot
fail() { echo "$*" >&2; exit 1; }
expect_output() {  # expect_output EXPECTED COMMAND... (trailing blanks aside)
  local expected=$1 out
  shift
  out=$("$@" | sed 's/ *$//') || fail "$* failed"
  [[ "$out" == "$expected" ]] || fail "$* printed: $out (expected: $expected)"
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# pkg-config finds the module; its flags name the prefix's include directory
# alone, so that the library's generic header names stay out of the way.
pc=$(find "$prefix" -name "$module.pc")
[[ -n "$pc" ]] || fail "no $module.pc installed"
export PKG_CONFIG_PATH=${pc%/*}
expect_output "-I$prefix/include" pkg-config --cflags "$module"
libdir=$(pkg-config --variable=libdir "$module")
helper=$(pkg-config --variable=helper "$module")
[[ "$helper" == "$prefix"/* && -x "$helper" && -f "$helper" ]] || fail "helper=$helper is not an executable in $prefix"

# The shared library by its SONAME, needing nothing but the C++ runtime and
# SQLite (for the history).
library=$libdir/lib$module.so
[[ "$(readlink -f "$library")" == "$libdir/lib$module.so.0.1.0" ]] || fail "$library does not lead to .so.0.1.0"
[[ -L "$libdir/lib$module.so.0" ]] || fail "no .so.0 link"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" == "lib$module.so.0" ]] || fail "SONAME is '$soname'"
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -Ev '^lib(stdc\+\+|m|gcc_s|c|sqlite3)\.so' || true)
[[ -z "$needed" ]] || fail "the library needs more than the C++ runtime and SQLite: $needed"
# Every symbol of ours the static library uses, it defines: none of the
# helper's or the commands' internals are needed to link it.
archive=$libdir/lib$module.a
missing=$(comm -23 <(nm -C --undefined-only "$archive" | sed -n 's/^ *U //p' | grep 'vesk::' | sort -u) \
                   <(nm -C --defined-only "$archive" | sed -n 's/^[0-9a-f]* [A-Za-z] //p' | sort -u))
[[ -z "$missing" ]] || fail "the static library leaves symbols of ours undefined: $missing"
# Installed programs find the library relative to themselves, never in the build tree.
for program in "$prefix"/bin/* "$helper"; do
  if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then fail "$program looks into the build tree"; fi
done

# With no display the installed helper still writes a file: the "unavailable" failure.
mkdir -m 700 "$scratch/tmp"
snapshot=$scratch/tmp/snapshot.plist
env -i TMPDIR="$scratch/tmp" "$helper" --pasteboard-name CLIPBOARD --maximum-items 1 \
  --maximum-types 1 --maximum-bytes 1 --output "$snapshot"

# The example through CMake, shared and static. It does not set C++20: the
# package's targets bring it.
for kind in shared static; do
  static=OFF
  [[ $kind == static ]] && static=ON
  cmake -S "$source/examples/consumer" -B "$scratch/cmake-$kind" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DSNAPSHOT_CONSUMER_STATIC=$static >/dev/null
  cmake --build "$scratch/cmake-$kind" >/dev/null
  consumer=$scratch/cmake-$kind/snapshot-consumer
  expect_output "failure: unavailable" "$consumer" "$snapshot"
  expect_output "helper: $helper" "$consumer"
  status=0
  "$consumer" "$scratch/missing.plist" 2>/dev/null || status=$?
  [[ $status -eq 66 ]] || fail "$kind: missing file gave status $status"
  if readelf -d "$consumer" | grep -q "NEEDED.*lib$module.so.0"; then linked=shared; else linked=static; fi
  [[ $linked == "$kind" ]] || fail "the $kind consumer linked the library $linked"
done

# The example through pkg-config and its Makefile, run with LD_LIBRARY_PATH.
mkdir "$scratch/pkg-config"
cp "$source/examples/consumer/main.cpp" "$source/examples/consumer/Makefile" "$scratch/pkg-config/"
make -s -C "$scratch/pkg-config" CXX="$cxx" >/dev/null
expect_output "failure: unavailable" env LD_LIBRARY_PATH="$libdir" "$scratch/pkg-config/snapshot-consumer" "$snapshot"
expect_output "helper: $helper" env LD_LIBRARY_PATH="$libdir" "$scratch/pkg-config/snapshot-consumer"
# Without C++20 the headers say so first.
if errors=$("$cxx" -std=c++17 -fsyntax-only $(pkg-config --cflags "$module") "$scratch/pkg-config/main.cpp" 2>&1); then
  fail "the headers compiled as C++17"
fi
grep -q 'need C++20' <<<"$errors" || fail "C++17 failed without naming C++20: $(head -n 3 <<<"$errors")"

# The static library inside a shared object of the consumer's, in a CMake
# project that sets no C++ standard and includes the way CMake users have.
mkdir "$scratch/plugin"
cat >"$scratch/plugin/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(SnapshotPlugin LANGUAGES CXX)
find_package(ClipboardSnapshotRecords REQUIRED)
add_library(snapshot-plugin SHARED plugin.cpp)
target_link_libraries(snapshot-plugin PRIVATE ClipboardSnapshotRecords::ClipboardSnapshotRecordsStatic)
target_link_options(snapshot-plugin PRIVATE -Wl,--no-undefined)
add_executable(plugin-user user.cpp)
target_link_libraries(plugin-user PRIVATE snapshot-plugin)
CMAKE
cat >"$scratch/plugin/plugin.cpp" <<'CPP'
#include <string>

#include "ClipboardSnapshotFile.h"

std::string describeSnapshotFile(const char* path) {
  const auto response = vesk::readClipboardSnapshotFile(path);
  return response.failure ? "failure: " + *response.failure : "snapshot";
}
CPP
cat >"$scratch/plugin/user.cpp" <<'CPP'
#include <cstdio>
#include <string>

std::string describeSnapshotFile(const char* path);

int main(int, char** argv) { std::puts(describeSnapshotFile(argv[1]).c_str()); }
CPP
cmake -S "$scratch/plugin" -B "$scratch/plugin/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/plugin/build" >/dev/null
expect_output "failure: unavailable" "$scratch/plugin/build/plugin-user" "$snapshot"

# A history front end, through CMake (shared and static) and pkg-config
# (whose --static flags bring SQLite's), reading a history
# the installed command made from a snapshot file of Python's writing.
"${VESK_PYTHON:-python3}" - "$scratch/copied.plist" <<'PY'
import plistlib, sys
item = {"representations": [{"type": "text/html", "data": b"<b>hello</b>"},
                            {"type": "text/plain;charset=utf-8", "data": b"hello history"}]}
with open(sys.argv[1], "wb") as out:
    plistlib.dump({"snapshot": {"sourceChangeCount": 1, "items": [item], "typeCount": 2, "byteCount": 25}},
                  out, fmt=plistlib.FMT_BINARY)
PY
history=$scratch/data/history.sqlite
"$prefix/bin/clipboard-snapshot-history" --history-file "$history" import "$scratch/copied.plist" >/dev/null \
  || fail "the installed clipboard-snapshot-history did not import a snapshot file"
for kind in shared static; do
  static=OFF
  [[ $kind == static ]] && static=ON
  cmake -S "$source/examples/history" -B "$scratch/history-$kind" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DHISTORY_CONSUMER_STATIC=$static >/dev/null
  cmake --build "$scratch/history-$kind" >/dev/null
  consumer=$scratch/history-$kind/history-consumer
  expect_output $'1\t2 types\thello history' "$consumer" "$history"
  expect_output "<b>hello</b>" "$consumer" "$history" 1 text/html
  status=0
  "$consumer" "$scratch/no-history.sqlite" 2>/dev/null || status=$?
  [[ $status -eq 66 ]] || fail "$kind: a missing history gave status $status"
done
mkdir "$scratch/history-pkg-config"
cp "$source/examples/history/main.cpp" "$source/examples/history/Makefile" "$scratch/history-pkg-config/"
make -s -C "$scratch/history-pkg-config" CXX="$cxx" >/dev/null
expect_output $'1\t2 types\thello history' env LD_LIBRARY_PATH="$libdir" \
  "$scratch/history-pkg-config/history-consumer" "$history"
[[ "$(pkg-config --static --libs "$module")" == *-lsqlite3* ]] || fail "pkg-config --static does not bring SQLite"

echo "consumers built against the installed library (CMake shared and static, pkg-config, static inside a" \
  "shared object) and read the installed helper's file and a history"
