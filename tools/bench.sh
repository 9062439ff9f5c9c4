#!/bin/bash
# make bench: every benchmark, one after the other, each printing its figures
# with their targets. A benchmark whose target is missed (or that fails to
# run) makes the whole run fail, after the rest have run: the last line names
# them, and the exit status is 1.
#   bench.sh BUILD_DIR     (the ports' benchmark takes build-arm64/ as well)
set -u
build=$1
chromium=$(sed -n 's/^CHROMIUM:FILEPATH=//p' "$build/CMakeCache.txt")
missed=()
bench() {
  local name=$1
  shift
  echo "== $name"
  "$@" || missed+=("$name")
}
bench retune "$build/bench_retune"
bench dwell "$build/dwell_bench" "$build/tirelku-sim"
bench signal-latency "$build/signal_latency" "$build/tirelku-sim"
bench net-latency "$build/net_latency"
bench panel-load env TIRELKU_SIM="$build/tirelku-sim" PLAYWRIGHT_DIR="$build/browser" CHROMIUM="$chromium" \
  node bench/panel_load.mjs
bench console-output bash tools/bench-output.sh "$build"
bench make-run bash tools/bench-make-run.sh
bench ports bash tools/bench-ports.sh
if [ ${#missed[@]} -gt 0 ]; then
  echo "bench: missed or failed: ${missed[*]}"
  exit 1
fi
echo "bench: every target met"
