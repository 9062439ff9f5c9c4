#!/bin/bash
# Runs one arm64 program in a QEMU arm64 guest that boots Debian's own arm64
# kernel: on the virt board, whose gpio-pl061 driver gives the board's PL061
# GPIO controller as /dev/gpiochip0 (8 lines, label 9030000.pl061; line 3 is
# QEMU's power button), or on the Raspberry Pi 3 (GUEST_MACHINE=raspi3b), whose
# own pinctrl-bcm2835 driver gives the BCM2837's GPIO block as /dev/gpiochip0
# (54 lines, label pinctrl-bcm2835; gpiochip1 is the firmware's expander), or
# on the Raspberry Pi 4 (raspi4b, QEMU 9.0 and later), whose pinctrl-bcm2711
# gives the BCM2711's (58 lines).
# Collects what the program did:
#   OUT/rc OUT/stdout OUT/stderr   the program's exit status and output
#   OUT/changes                    every output line change it made, "LINE LEVEL" a line, in order
#   OUT/console.log                the guest's console, for when it does not boot
# Usage: gpio-guest-run.sh OUT PROGRAM SCRIPT [program arguments...]
#   GUEST_MACHINE  virt (default), raspi3b, raspi4b, or raspi2b: QEMU's Raspberry Pi 2 with
#                  Debian's 32-bit armhf kernel (armmp) and its device tree, and an armhf
#                  program (its cache build/guest-cache-armhf)
#   GUEST_USER     root (default), tester (no access to the chips), gpiouser (in group gpio)
#   GUEST_KILL_MS  send SIGTERM this long after the start (the script's input stays open)
#   GUEST_HOLD     a line offset another consumer holds while the program runs
#   GUEST_PULL_MS  remove the GPIO chip (unbind its driver) this long after the start
#   GUEST_NET      lines a client sends to 127.0.0.1:4532 once the chip is removed;
#                  the replies in OUT/net (the program is killed if it runs on)
#   GUEST_NO_CONSOLE  the program's input ends after the script (it serves the
#                  network without a console)
#   GUEST_RERUN    run the program once more afterwards (input /dev/null): its
#                  status in OUT/rerun shows whether the lines were released
# GUEST_CACHE is where the kernel and busybox are kept (default build/guest-cache-arm64).
# The guest's init is written here line by line: its $ and \ are for the guest's shell.
# shellcheck disable=SC2016,SC2028
set -euo pipefail
out=$1 prog=$2 script=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
machine=${GUEST_MACHINE:-virt}
case "$machine" in
  virt|raspi3b|raspi4b) arch=arm64 meta=linux-image-arm64:arm64 ;;
  raspi2b) arch=armhf meta=linux-image-armmp:armhf ;;
  *) echo "gpio-guest-run: GUEST_MACHINE is virt, raspi3b, raspi4b or raspi2b" >&2; exit 2 ;;
esac
# The Pi's peripherals: the GPIO block, its QEMU region name, the PM
# watchdog that resets the guest, and the memory QEMU's machine takes (the
# raspi4b takes its 2 GiB only).
io=0x3f gpio_region=bcm2835_gpio
memory=(-m 1G)
if [ "$machine" = raspi4b ]; then
  io=0xfe gpio_region=bcm2838_gpio
  memory=()
fi
cache=${GUEST_CACHE:-$here/../../build/guest-cache-$arch}
user=${GUEST_USER:-root}
kill_ms=${GUEST_KILL_MS:-}
hold=${GUEST_HOLD:-}
rerun=${GUEST_RERUN:-}
pull_ms=${GUEST_PULL_MS:-}
net=${GUEST_NET:-}
input=open
[ -n "${GUEST_NO_CONSOLE:-}" ] && input=ends
# shellcheck source=guest-lib.sh
. "$here/guest-lib.sh"
mkdir -p "$out" "$cache"
rm -f "$out"/net "$out"/rerun "$out"/rc "$out"/stdout "$out"/stderr "$out"/changes "$out"/console.log "$out"/trace.log

# The kernel the architecture's metapackage points at with its Raspberry Pi
# device tree (the Pi 3's on arm64, the Pi 2's on armhf), and a busybox of
# that architecture, downloaded once (the host's own busybox is amd64). The
# Pi 4's tree has six nodes disabled that sit where QEMU maps nothing (the
# HDMI/AON block at 0xfef00000): their drivers would take an external abort
# and panic the kernel before its console is up.
case "$arch" in arm64) dtb=bcm2837-rpi-3-b.dtb ;; armhf) dtb=bcm2836-rpi-2-b.dtb ;; esac
pi4_unmapped="/soc/clock@7ef00000 /soc/interrupt-controller@7ef00100 /soc/hdmi@7ef00700 /soc/i2c@7ef04500
  /soc/hdmi@7ef05700 /soc/i2c@7ef09500"
(
  flock 9
  if [ ! -f "$cache/Image" ] || [ ! -f "$cache/busybox" ] || [ ! -f "$cache/pi.dtb" ] ||
     { [ "$arch" = arm64 ] && [ ! -f "$cache/pi4.dtb" ]; }; then
    download_kernel_package "$cache/pkg" "$meta" "busybox-static:$arch" || exit 1
    rm -rf "$cache/root" && mkdir -p "$cache/root"
    for deb in "$cache"/pkg/*.deb; do
      dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache/root" --wildcards './boot/vmlinuz-*' './bin/busybox' \
        './usr/bin/busybox' "./usr/lib/linux-image-*/*$dtb" './usr/lib/linux-image-*/*bcm2711-rpi-4-b.dtb' \
        2>/dev/null || true
    done
    cp "$cache"/root/boot/vmlinuz-* "$cache/Image"
    find "$cache/root/usr/lib" -name "$dtb" -exec cp {} "$cache/pi.dtb" \;
    if [ "$arch" = arm64 ]; then
      find "$cache/root/usr/lib" -name bcm2711-rpi-4-b.dtb -exec cp {} "$cache/pi4.dtb.tmp" \;
      for node in $pi4_unmapped; do
        fdtput -t s "$cache/pi4.dtb.tmp" "$node" status disabled || { echo "gpio-guest-run: fdtput failed" >&2; exit 1; }
      done
      mv "$cache/pi4.dtb.tmp" "$cache/pi4.dtb"
    fi
    # Debian 12's busybox-static installs bin/busybox, Debian 13's usr/bin/busybox.
    for bb in "$cache/root/bin/busybox" "$cache/root/usr/bin/busybox"; do
      [ -f "$bb" ] && cp "$bb" "$cache/busybox"
    done
    rm -rf "$cache/root" "$cache/pkg"
  fi
) 9>"$cache/.lock"

root=$(new_root "$cache/busybox" sh mount chown chmod cat base64 su sleep kill poweroff echo mkdir mkfifo devmem)
trap 'rm -rf "$root"' EXIT
cp "$prog" "$root/bin/prog"
[ -n "$hold" ] && cp "$prog" "$root/bin/holder"
cp "$script" "$root/script"
printf "%b" "$net" >"$root/net"
printf 'root:x:0:0::/:/bin/sh\ntester:x:1000:1000::/tmp:/bin/sh\ngpiouser:x:1001:1001::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\ngpio:x:997:gpiouser\ntester:x:1000:\ngpiouser:x:1001:\n' >"$root/etc/group"
args=""
for a in "$@"; do args="$args '$a'"; done
{
  echo '#!/bin/sh'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  echo 'for c in /dev/gpiochip*; do chown root:gpio $c; chmod 0660 $c; done'
  echo 'ip link set lo up'
  # Another consumer holding a line: the program itself, on that one line,
  # in a hop test that never ends (its input stays open).
  if [ -n "$hold" ]; then
    echo 'mkfifo /tmp/hold'
    # The first four other lines. No head in a pipe: when it exits before the
    # loop's last echo, that echo fails, and with pipefail and set -e so did
    # the harness, now and then.
    others=""
    n=0
    for l in 0 1 2 4 5 6 7; do
      if [ "$l" != "$hold" ] && [ "$n" -lt 4 ]; then
        others="$others $l"
        n=$((n + 1))
      fi
    done
    # shellcheck disable=SC2086  # the four line numbers, one word each
    set -- $others
    echo "(echo h1; sleep 60) >/tmp/hold &"
    echo "/bin/holder --port gpio:gpiochip0:data=$hold,clock=$1,dds-enable=$2,dds-transfer=$3,pll-enable=$4 </tmp/hold >/dev/null 2>&1 &"
    # Until the kernel lists its lines as the program's (10 s at most), not
    # a fixed time a loaded machine may overrun.
    echo 'mount -t debugfs none /sys/kernel/debug 2>/dev/null'
    echo 'i=0; until case "$(cat /sys/kernel/debug/gpio 2>/dev/null)" in *tirelku*) true ;; *) false ;; esac; do'
    echo '  i=$((i + 1)); [ $i -ge 400 ] && { echo "the holder took no line within 10 s" >/dev/console; break; }; sleep 0.025'
    echo 'done'
  fi
  # Markers: writes that move no output (the PL061's interrupt-sense register
  # GPIOIS; the BCM block's reserved word at +0x18); the program's line
  # changes are the ones between them.
  case "$machine" in
    raspi*) mark="devmem ${io}200018 32" ;;
    *) mark='devmem 0x09030404 8' ;;
  esac
  echo "$mark 0xa5"
  emit_run_or_pull "$args" "$user" 'for d in /sys/bus/amba/drivers/*/9030000.pl061; do echo 9030000.pl061 >${d%/*}/unbind; done'
  echo "$mark 0x5a"
  echo 'echo none >/tmp/rerun'
  [ -n "$rerun" ] && echo "/bin/prog$args </dev/null >/dev/null 2>&1; echo \$? >/tmp/rerun"
  echo '{ echo; echo "==rc"; cat /tmp/rc; echo "==rerun"; cat /tmp/rerun; echo "==stdout"; base64 /tmp/out;'
  echo '  echo "==stderr"; base64 /tmp/err; echo "==net"; base64 /tmp/net;'
  # The Pi's PL011 is bound to its Bluetooth node: no ttyAMA0 there, but the
  # kernel's console is on it.
  echo '  echo "==end"; } >/dev/console'
  # The Pi has no power-off: a reset through its PM watchdog ends the guest
  # (QEMU exits at once with -no-reboot).
  if [ "$machine" != virt ]; then
    echo "devmem ${io}100024 32 0x5a00000a; devmem ${io}10001c 32 0x5a000020; sleep 5"
  else
    echo 'poweroff -f'
  fi
} >"$root/init"
chmod +x "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$out/initrd.gz"

if [ "$machine" != virt ]; then
  # QEMU has no trace events for the BCM block: every MMIO write is logged.
  qemu="qemu-system-aarch64"
  [ "$arch" = armhf ] && qemu="qemu-system-arm"
  tree="$cache/pi.dtb"
  [ "$machine" = raspi4b ] && tree="$cache/pi4.dtb"
  timeout 240 "$qemu" -M "$machine" "${memory[@]}" -accel tcg -nodefaults -display none -no-reboot \
    -kernel "$cache/Image" -dtb "$tree" -initrd "$out/initrd.gz" \
    -append "console=ttyAMA0 quiet loglevel=3 panic=-1 iomem=relaxed" \
    -serial "file:$out/console.log" -serial null -d trace:memory_region_ops_write -D "$out/trace.log" </dev/null || true
else
  timeout 240 qemu-system-aarch64 -M virt -cpu cortex-a57 -accel tcg -m 512 -smp 1 -nodefaults -display none \
    -no-reboot -kernel "$cache/Image" -initrd "$out/initrd.gz" \
    -append "console=ttyAMA0 quiet loglevel=3 panic=-1 iomem=relaxed" \
    -serial "file:$out/console.log" -d trace:pl061_write,trace:pl061_set_output -D "$out/trace.log" </dev/null || true
fi
rm -f "$out/initrd.gz"

if ! tr -d '\r' <"$out/console.log" | grep -q '^==end'; then
  echo "gpio-guest-run: the guest did not finish; its console:" >&2
  cat "$out/console.log" >&2
  exit 1
fi
log="$out/console.log"
section "$log" rc >"$out/rc"
section "$log" rerun >"$out/rerun"
section "$log" stdout | base64 -d >"$out/stdout"
section "$log" stderr | base64 -d >"$out/stderr"
section "$log" net | base64 -d >"$out/net"
if [ "$machine" != virt ]; then
  # "memory_region_ops_write ... addr 0x3f20001c value 0x20000 size 4 name
  # 'bcm2835_gpio'" ('bcm2838_gpio' on the Pi 4): GPSET0 (+0x1c) raises the lines of its set bits, GPCLR0
  # (+0x28) lowers them; the levels start at 0, as QEMU's model keeps them.
  # Only the changes are kept, between the marker writes to +0x18.
  awk -v region="$gpio_region" 'function hex(s,   i, v) { s = tolower(substr(s, 3)); v = 0
         for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
         return v }
       $0 ~ region {
         addr = ""; val = ""
         for (i = 1; i < NF; i++) { if ($i == "addr") addr = $(i + 1); if ($i == "value") val = $(i + 1) }
         a = hex(addr) % 256; v = hex(val)
         if (a == 24 && v == 165) { on = 1; next }
         if (a == 24 && v == 90) { on = 0; next }
         if (!on || (a != 28 && a != 40)) next
         for (b = 0; b < 32; b++) if (int(v / 2 ^ b) % 2) {
           to = a == 28 ? 1 : 0
           if (level[b] + 0 != to) { level[b] = to; print b, to }
         }
       }' "$out/trace.log" >"$out/changes"
else
  # "pl061_set_output ... setting output 5 to 1": one event per line change.
  # The program's are those between the marker writes to GPIOIS (0x404).
  awk '/pl061_write/ && /offset 0x404 value 0xa5/ { on = 1; next }
       /pl061_write/ && /offset 0x404 value 0x5a/ { on = 0 }
       /pl061_set_output/ {
         # Only real changes: at reset the controller logs every line going to 0.
         n = split($0, f, " "); line = f[n - 2]; to = f[n]
         if (level[line] + 0 != to + 0) { level[line] = to; if (on) print line, to }
       }' "$out/trace.log" >"$out/changes"
fi
[ -n "${GUEST_KEEP_TRACE:-}" ] || rm -f "$out/trace.log"
