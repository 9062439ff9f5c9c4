#!/bin/bash
# A re-tune on the real port backends, where the ports are: the parallel
# port through ppdev in the x86 guest (build/port_bench), the GPIO chip in
# the arm64 guest (build-arm64/port_bench). Guest time under emulation, not
# real-board timing: compare the two, and the call counts.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
empty=$(mktemp)
out=$(mktemp -d)
trap 'rm -rf "$empty" "$out"' EXIT
echo "ppdev, x86 guest (parport_pc on an emulated ISA port):"
GUEST_CACHE="$here/build/guest-cache" bash "$here/tests/guest/guest-run.sh" "$out/x86" "$here/build/port_bench" "$empty" \
  /dev/parport0 200
cat "$out/x86/stdout" "$out/x86/stderr"
echo "GPIO chip, arm64 guest (gpio-pl061):"
GUEST_CACHE="$here/build/guest-cache-arm64" bash "$here/tests/guest/gpio-guest-run.sh" "$out/arm" \
  "$here/build-arm64/port_bench" "$empty" gpio:gpiochip0:data=0,clock=5,dds-enable=1,dds-transfer=2,pll-enable=4 200
cat "$out/arm/stdout" "$out/arm/stderr"
