#!/bin/sh
# Configures and builds one build tree with short output: the compiler's full
# output goes to DIR/build.log and is shown only when the build fails.
#   build.sh DIR [cmake options...] [-- target...]
# A tree configured before keeps its settings unless options are given.
set -eu
dir=$1
shift
opts=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts="$opts $1"; shift; done
[ $# -gt 0 ] && shift
targets=""
for t in "$@"; do targets="$targets --target $t"; done
mkdir -p "$dir"
log="$dir/build.log"
# Also when a CMakeLists.txt changed: a target it adds is then known.
if [ -n "$opts" ] || [ ! -f "$dir/CMakeCache.txt" ] ||
   [ -n "$(find . -name CMakeLists.txt -newer "$dir/CMakeCache.txt" -not -path "./build*" 2>/dev/null)" ]; then
  # shellcheck disable=SC2086
  if ! cmake -S . -B "$dir" $opts >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi
echo "building ${*:-everything} in $dir/ ..." >&2
# shellcheck disable=SC2086
if ! cmake --build "$dir" -j "${JOBS:-$(nproc)}" $targets >>"$log" 2>&1; then
  grep -E -A12 'error|Error' "$log" | head -n 60 >&2
  echo "build failed; the whole output is in $log" >&2
  exit 1
fi
