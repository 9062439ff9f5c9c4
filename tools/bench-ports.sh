#!/bin/bash
# A re-tune on the real port backends, where the ports are: the parallel
# port through ppdev and an FTDI adapter on the USB gadget stack in the x86
# guest (build/port_bench), the GPIO chip in the arm64 guest
# (build-arm64/port_bench). Guest time under emulation, not real-board
# timing: compare them, and the call and transfer counts.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
empty=$(mktemp)
out=$(mktemp -d)
trap 'rm -rf "$empty" "$out"' EXIT
echo "ppdev, x86 guest (parport_pc on an emulated ISA port):"
GUEST_CACHE="$here/build/guest-cache" bash "$here/tests/guest/guest-run.sh" "$out/x86" "$here/build/port_bench" "$empty" \
  /dev/parport0 200
cat "$out/x86/stdout" "$out/x86/stderr"
echo "FTDI FT232R, x86 guest (dummy_hcd + FunctionFS, the project's stand-in chip):"
GUEST_CACHE="$here/build/guest-cache" bash "$here/tests/guest/ftdi-guest-run.sh" "$out/ftdi" "$here/build/port_bench" \
  "$here/build/ftdi_chip" "$empty" ftdi 200
cat "$out/ftdi/stdout" "$out/ftdi/stderr"
# The chip's log: the first 200 transfers are the full reloads, the next 200 the DDS-only re-tunes.
awk '/^bulk/ { n++; b = $3; if (n <= 200) { t1++; b1 += b } else { t2++; b2 += b } }
     END { printf "USB transfers per re-tune: full reload %.2f (%.1f bytes), DDS only %.2f (%.1f bytes)\n",
                  t1 / 200, b1 / 200, t2 / 200, b2 / 200 }' "$out/ftdi/chip.log"
echo "GPIO chip, arm64 guest (gpio-pl061):"
GUEST_CACHE="$here/build/guest-cache-arm64" bash "$here/tests/guest/gpio-guest-run.sh" "$out/arm" \
  "$here/build-arm64/port_bench" "$empty" gpio:gpiochip0:data=0,clock=5,dds-enable=1,dds-transfer=2,pll-enable=4 200
cat "$out/arm/stdout" "$out/arm/stderr"
