# Sourced by run.sh and test.sh: compile through ccache when it is there.
# Its cache lives outside the checkout (~/.cache/ccache), and paths are taken
# relative to the checkout, so a fresh clone in another folder reuses what an
# earlier one compiled.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  # The Wine tests change HOME; the cache stays where it is.
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  ccache --max-size=8G >/dev/null 2>&1 || true
fi
