#!/usr/bin/env bash
# Qt 6 for the Windows build: Debian ships none for mingw-w64, so this builds
# one from Debian's own qt6-base source package (the same version as the host
# tools in qt6-base-dev-tools, which the cross build runs), static and release,
# with only what the desktop program and its tests use.
#
# The result goes to a cache folder outside the checkout, named by the Qt
# version and a hash of everything that shapes the build (options, patch,
# compiler), so a fresh clone on the same machine reuses it and a changed
# recipe builds anew beside the old one.
#
#   scripts/build-qt-mingw.sh           build when missing; print the prefix
#   scripts/build-qt-mingw.sh --prefix  print the prefix only; exit 1 when
#                                       it is not built yet
#
# ORVANE_QT_MINGW_CACHE overrides the cache folder
# (default ${XDG_CACHE_HOME:-$HOME/.cache}/orvane).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
patch_file=$here/qt-mingw/wintab-optional.patch

die() {
  echo "build-qt-mingw: $*" >&2
  exit 1
}

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) ||
  die "qt6-base-dev-tools is not installed (scripts/setup.sh installs it)"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
cc=x86_64-w64-mingw32-gcc-posix
cxx=x86_64-w64-mingw32-g++-posix

options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$cc
  -DCMAKE_CXX_COMPILER=$cxx
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  # moc, rcc and uic come from the host's Qt of the same version.
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=$host_cmake
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  # Core, Gui, Widgets and Test; nothing else.
  -DFEATURE_network=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_icu=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_androiddeployqt=OFF
  -DFEATURE_windeployqt=OFF
  # The host's pkg-config would hand out Linux libraries.
  -DFEATURE_pkg_config=OFF
  # Qt's bundled copies, so the static libraries need nothing from outside.
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF
)

recipe_hash=$({
  printf '%s\n' "$version" "${options[@]}"
  cat "$patch_file"
  "$cxx" --version 2>/dev/null | head -n1
} | sha256sum | cut -c1-12)
cache_root=${ORVANE_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}
prefix=$cache_root/qt6-mingw-${version//[^A-Za-z0-9.-]/_}-$recipe_hash
# Written last: a prefix without it is an interrupted build.
stamp=$prefix/orvane-qt-build.txt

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
# Two setups at once (two checkouts on one machine) build it once.
exec 9>"$cache_root/.qt6-mingw.lock"
flock 9
if [[ -f $stamp ]]; then
  echo "$prefix"
  exit 0
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

# apt-get source needs the archive's source index: add deb-src entries for
# the Debian archives the machine already installs from.
ensure_deb_src() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $version"; then
    return
  fi
  echo "build-qt-mingw: adding deb-src entries for the Debian archive" >&2
  local list=/etc/apt/sources.list.d/orvane-deb-src.sources
  local tmp
  tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $f != "$list" ]] || continue
    # Each deb822 stanza that installs binaries from a Debian archive, once more for sources.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:([^\n]* )?deb( [^\n]*)?(\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
         }' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    grep -E '^[[:space:]]*deb[[:space:]].*debian' "$f" | sed 's/^[[:space:]]*deb[[:space:]]/deb-src /' >>"$tmp.list" || true
  done
  [[ -s $tmp ]] && $SUDO install -m 644 "$tmp" "$list"
  [[ -s $tmp.list ]] && $SUDO install -m 644 "$tmp.list" /etc/apt/sources.list.d/orvane-deb-src.list
  rm -f "$tmp" "$tmp.list"
  $SUDO apt-get update -qq
  apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $version" ||
    die "the apt sources offer no qt6-base $version source package (the version of the installed qt6-base-dev-tools)"
}

# The licence texts that ship with a program linked against this Qt: Qt's
# own, the bundled third-party code's, and Debian's summary of them.
install_licences() {
  local src=$1 dest=$2/licenses/qt
  mkdir -p "$dest/3rdparty"
  cp -r "$src/LICENSES" "$dest/"
  cp "$src/debian/copyright" "$dest/debian-copyright.txt"
  local d
  for d in "$src"/src/3rdparty/*/; do
    local name
    name=$(basename "$d")
    mkdir -p "$dest/3rdparty/$name"
    find "$d" -maxdepth 1 -type f \( -iname '*licen[cs]e*' -o -iname 'copying*' -o -name qt_attribution.json \) \
      -exec cp {} "$dest/3rdparty/$name/" \;
  done
}

work=$cache_root/work-$recipe_hash
start=$SECONDS
echo "build-qt-mingw: building Qt $version for mingw-w64 into $prefix (10 to 35 minutes on two cores, by the machine)" >&2
ensure_deb_src
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && apt-get source -qq "qt6-base=$version" >/dev/null 2>"$work/apt-source.log") ||
  { cat "$work/apt-source.log" >&2; die "apt-get source qt6-base=$version failed"; }
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
[[ -n $src ]] || die "apt-get source left no qt6-base folder in $work"
patch -d "$src" -p1 --forward --quiet <"$patch_file" || die "the wintab patch does not apply to $src"

log=$work/build.log
echo "build-qt-mingw: log in $log" >&2
if ! {
  nice -n 10 cmake -G Ninja -S "$src" -B "$work/build" -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" &&
    nice -n 10 cmake --build "$work/build" --parallel "$(nproc)" &&
    cmake --install "$work/build" &&
    install_licences "$src" "$prefix"
} >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  die "building Qt for mingw-w64 failed; the whole log is $log"
fi
elapsed=$((SECONDS - start))
{
  echo "Qt $version for mingw-w64 (static, release), built by scripts/build-qt-mingw.sh"
  echo "recipe $recipe_hash"
  echo "built $(date -u +%FT%TZ) in ${elapsed}s on $(nproc) cores"
} >"$stamp"
rm -rf "$work"
echo "build-qt-mingw: built in $((elapsed / 60)) min $((elapsed % 60)) s" >&2
echo "$prefix"
