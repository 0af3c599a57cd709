#!/usr/bin/env bash
# SQLite for the Windows build (the trace reads the browsers' History with
# it). Debian ships no SQLite for mingw-w64, so this builds one from
# Debian's own sqlite3 source package, the version the Linux build links.
#
# Debian's source is SQLite's full source tree, without the single-file
# "amalgamation" sqlite3.c. The amalgamation is generated the way SQLite's
# own build makes it (configure, then `make sqlite3.c`, which runs the
# native lemon parser generator and tclsh), then compiled once with
# mingw-w64 into a static library: one translation unit, nothing else of
# the tree to port, and the file SQLite itself recommends for embedding.
#
# The result goes to a cache folder outside the checkout, beside the Qt
# build, named by the version and a hash of the recipe, so a changed recipe
# builds anew beside the old one.
#
#   scripts/build-sqlite-mingw.sh           build when missing; print the prefix
#   scripts/build-sqlite-mingw.sh --prefix  print the prefix only; exit 1 when
#                                           it is not built yet
#
# ORVANE_QT_MINGW_CACHE overrides the cache folder, as for Qt
# (default ${XDG_CACHE_HOME:-$HOME/.cache}/orvane).
set -euo pipefail

die() {
  echo "build-sqlite-mingw: $*" >&2
  exit 1
}

version=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null) ||
  die "libsqlite3-dev is not installed (scripts/setup.sh installs it)"
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar

# What the program needs: the reader, URIs, no extension loading (a
# database can then never make SQLite load code), thread-safe.
cflags=(
  -O2 -fno-strict-aliasing
  -DSQLITE_THREADSAFE=1
  -DSQLITE_USE_URI=1
  -DSQLITE_OMIT_LOAD_EXTENSION=1
  -DSQLITE_DEFAULT_MEMSTATUS=0
  -DSQLITE_DQS=0
  -DSQLITE_WIN32_MALLOC=0
)

recipe_hash=$({
  printf '%s\n' "$version" "${cflags[@]}"
  "$cc" --version 2>/dev/null | head -n1
} | sha256sum | cut -c1-12)
cache_root=${ORVANE_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}
prefix=$cache_root/sqlite3-mingw-${version//[^A-Za-z0-9.-]/_}-$recipe_hash
# Written last: a prefix without it is an interrupted build.
stamp=$prefix/orvane-sqlite-build.txt

if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  [[ -f $stamp ]]
  exit
fi
[[ $# -eq 0 ]] || die "unknown argument: $1"

if [[ -f $stamp ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.sqlite3-mingw.lock"
flock 9
if [[ -f $stamp ]]; then
  echo "$prefix"
  exit 0
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

# apt-get source needs the archive's source index; scripts/build-qt-mingw.sh
# adds the deb-src entries, so the index is refreshed once when it lacks
# this version.
if ! apt-cache showsrc sqlite3 2>/dev/null | grep -qx "Version: $version"; then
  [[ -f /etc/apt/sources.list.d/orvane-deb-src.sources || -f /etc/apt/sources.list.d/orvane-deb-src.list ]] ||
    die "no deb-src entries; scripts/build-qt-mingw.sh adds them"
  $SUDO apt-get update -qq
  apt-cache showsrc sqlite3 2>/dev/null | grep -qx "Version: $version" ||
    die "the apt sources offer no sqlite3 $version source package (the version of the installed libsqlite3-dev)"
fi

work=$cache_root/sqlite-work-$recipe_hash
rm -rf "$work" "$prefix"
mkdir -p "$work"
start=$SECONDS
echo "build-sqlite-mingw: building SQLite $version for mingw-w64 into $prefix" >&2
(cd "$work" && apt-get source -qq "sqlite3=$version" >/dev/null 2>"$work/apt-source.log") ||
  { cat "$work/apt-source.log" >&2; die "apt-get source sqlite3=$version failed"; }
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)
[[ -n $src ]] || die "apt-get source left no sqlite3 folder in $work"

log=$work/build.log
echo "build-sqlite-mingw: log in $log" >&2
if ! {
  mkdir -p "$work/gen" &&
    (cd "$work/gen" && "$src/configure" --disable-tcl --disable-readline >/dev/null &&
      nice -n 10 make sqlite3.c) &&
    mkdir -p "$prefix/include" "$prefix/lib" "$prefix/licenses/sqlite" &&
    nice -n 10 "$cc" "${cflags[@]}" -c "$work/gen/sqlite3.c" -o "$work/sqlite3.o" &&
    "$ar" rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o" &&
    cp "$work/gen/sqlite3.h" "$prefix/include/" &&
    cp "$src/debian/copyright" "$prefix/licenses/sqlite/debian-copyright.txt"
} >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  die "building SQLite for mingw-w64 failed; the whole log is $log"
fi
[[ -f $prefix/lib/libsqlite3.a && -f $prefix/include/sqlite3.h ]] || die "the build left no library; see $log"
elapsed=$((SECONDS - start))
{
  echo "SQLite $version for mingw-w64 (static amalgamation), built by scripts/build-sqlite-mingw.sh"
  echo "recipe $recipe_hash"
  echo "built $(date -u +%FT%TZ) in ${elapsed}s"
} >"$stamp"
rm -rf "$work"
echo "build-sqlite-mingw: built in ${elapsed}s" >&2
echo "$prefix"
