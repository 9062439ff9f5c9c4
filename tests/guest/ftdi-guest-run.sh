#!/bin/bash
# Runs one real program in an x86 QEMU guest on Debian's own kernel with the
# USB gadget stack: dummy_hcd loops a software device controller to a
# software host controller, FunctionFS hands the device side to the
# project's stand-in FTDI chip (tests/guest/ftdi_chip.cpp), and the program's
# libftdi and libusb talk to it through usbfs and usbcore as to a plugged-in
# adapter. Collects:
#   OUT/rc OUT/stdout OUT/stderr   the program's exit status and output
#   OUT/chip.log                   what the chip was sent (requests and bulk transfers)
#   OUT/tty                        "before" and "after": whether /dev/ttyUSB0 existed
#   OUT/console.log                the guest's console, for when it does not boot
# Usage: ftdi-guest-run.sh OUT PROGRAM CHIP SCRIPT [program arguments...]
#   GUEST_CHIP     r (FT232R, default), h (FT232H), two (two FT232R), none
#   GUEST_STALL    the chip stalls SET_BITMODE
#   GUEST_SIO      ftdi_sio is loaded and bound to the chip first
#   GUEST_USER     root (default), tester, or plugdevuser (in group plugdev)
#   GUEST_PLUGDEV  the adapter's node is root:plugdev 0660, as the package's udev rule makes it
#   GUEST_KILL_MS  send SIGTERM this long after the start (input stays open)
#   GUEST_PULL_MS  unbind the gadget (pull the cable) this long after the start
#   GUEST_NET      lines a client sends to 127.0.0.1:4532 once the cable is pulled;
#                  the replies in OUT/net (the program is killed if it runs on)
#   GUEST_NO_CONSOLE  the program's input ends after the script (it serves the
#                  network without a console)
# GUEST_CACHE is where the kernel and its modules are kept (default build/guest-cache).
# The guest's init is written here line by line: its $ and \ are for the guest's shell.
# shellcheck disable=SC2016,SC2028
set -euo pipefail
out=$1 prog=$2 chip=$3 script=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
cache=${GUEST_CACHE:-$here/../../build/guest-cache}
kind=${GUEST_CHIP:-r}
user=${GUEST_USER:-root}
kill_ms=${GUEST_KILL_MS:-}
pull_ms=${GUEST_PULL_MS:-}
net=${GUEST_NET:-}
input=open
[ -n "${GUEST_NO_CONSOLE:-}" ] && input=ends
mkdir -p "$out" "$cache"
rm -f "$out"/rc "$out"/stdout "$out"/stderr "$out"/chip.log "$out"/tty "$out"/console.log "$out"/result.log

# shellcheck source=guest-lib.sh
. "$here/guest-lib.sh"
fetch_amd64_kernel "$cache" usb usb-common.ko usbcore.ko udc-core.ko dummy_hcd.ko configfs.ko libcomposite.ko \
  usb_f_fs.ko usbserial.ko ftdi_sio.ko

root=$(new_root /bin/busybox sh mount insmod chown chmod cat base64 su sleep kill poweroff echo mkdir mkfifo ln ls dmesg tail seq printf)
trap 'rm -rf "$root"' EXIT
for p in "$prog" "$chip"; do
  { ldd "$p" 2>/dev/null || true; } | { grep -oE '/[^ ]+' || true; } | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
cp "$prog" "$root/bin/prog"
cp "$chip" "$root/bin/chip"
cp "$cache"/modules-usb/*.ko "$root/lib/"
cp "$script" "$root/script"
printf "%b" "$net" >"$root/net"
printf 'root:x:0:0::/:/bin/sh\ntester:x:1000:1000::/tmp:/bin/sh\nplugdevuser:x:1001:1001::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nplugdev:x:46:plugdevuser\ntester:x:1000:\nplugdevuser:x:1001:\n' >"$root/etc/group"
args=""
for a in "$@"; do args="$args '$a'"; done
speed=full-speed product=0x6001 bcd=0x0600
[ "$kind" = h ] && { speed=high-speed product=0x6014 bcd=0x0900; }
udcs=1
[ "$kind" = two ] && udcs=2
{
  echo '#!/bin/sh'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  echo ': >/tmp/debug'
  for m in usb-common usbcore udc-core; do echo "insmod /lib/$m.ko 2>>/tmp/debug"; done
  echo "insmod /lib/dummy_hcd.ko num=$udcs"
  for m in configfs libcomposite usb_f_fs; do echo "insmod /lib/$m.ko 2>>/tmp/debug"; done
  [ -n "${GUEST_SIO:-}" ] && echo 'insmod /lib/usbserial.ko; insmod /lib/ftdi_sio.ko'
  echo 'ip link set lo up'
  echo 'mount -t configfs none /sys/kernel/config'
  # Waits for a condition (10 s at most, said in the debug log): the gadget's
  # endpoints, then the adapters enumerated with their device nodes, rather
  # than a fixed time a loaded machine may overrun.
  echo 'wait_until() { i=0; while ! eval "$1"; do i=$((i + 1)); [ $i -ge 400 ] && { echo "no $2 within 10 s" >>/tmp/debug; return 1; }; sleep 0.025; done; }'
  echo 'adapters() { k=0; for d in /sys/bus/usb/devices/*; do [ "$(cat $d/idVendor 2>/dev/null)" = 0403 ] || continue; [ -e /dev/bus/usb/$(printf %03d "$(cat $d/busnum)")/$(printf %03d "$(cat $d/devnum)") ] && k=$((k + 1)); done; [ $k -ge "$1" ]; }'
  if [ "$kind" != none ]; then
    for n in $(seq 1 "$udcs"); do
      g=/sys/kernel/config/usb_gadget/g$n
      echo "mkdir $g; echo 0x0403 >$g/idVendor; echo $product >$g/idProduct; echo $bcd >$g/bcdDevice"
      echo "echo 0x0200 >$g/bcdUSB; echo $speed >$g/max_speed"
      echo "mkdir $g/strings/0x409; echo FTDI >$g/strings/0x409/manufacturer; echo FT232R >$g/strings/0x409/product"
      echo "echo TIRELK0$n >$g/strings/0x409/serialnumber"
      echo "mkdir $g/configs/c.1 $g/functions/ffs.chip$n; ln -s $g/functions/ffs.chip$n $g/configs/c.1/"
      echo "mkdir /ffs$n; mount -t functionfs chip$n /ffs$n"
      echo "/bin/chip /ffs$n /tmp/chip$n.log $kind ${GUEST_STALL:+stall-bitmode} 2>>/tmp/debug &"
      echo "wait_until '[ -e /ffs$n/ep1 ]' 'endpoints of chip $n'"
      echo "echo dummy_udc.$((n - 1)) >$g/UDC"
    done
    echo "wait_until 'adapters $udcs' 'adapter enumerated'"
  fi
  [ -n "${GUEST_PLUGDEV:-}" ] && echo 'for d in /dev/bus/usb/*/*; do chown root:plugdev $d; chmod 0660 $d; done'
  echo '{ [ -e /dev/ttyUSB0 ] && echo "before ttyUSB0" || echo "before none"; } >/tmp/tty'
  emit_run_or_pull "$args" "$user" 'echo "" >/sys/kernel/config/usb_gadget/g1/UDC'
  echo 'sleep 0.2'
  echo '{ [ -e /dev/ttyUSB0 ] && echo "after ttyUSB0" || echo "after none"; } >>/tmp/tty'
  echo 'cat /tmp/chip*.log >/tmp/chip.log 2>/dev/null; touch /tmp/chip.log'
  echo '{ echo "==rc"; cat /tmp/rc; echo "==stdout"; base64 /tmp/out; echo "==stderr"; base64 /tmp/err;'
  echo '  echo "==net"; base64 /tmp/net; echo "==chip"; base64 /tmp/chip.log; echo "==tty"; cat /tmp/tty; echo "==debug"; cat /tmp/debug;'
  echo '  dmesg | tail -n 30; echo "==end"; } >/dev/ttyS1'
  echo 'poweroff -f'
} >"$root/init"
chmod +x "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$out/initrd.gz"
boot_x86 "$out" "$cache" 512
log="$out/result.log"
section "$log" rc >"$out/rc"
section "$log" stdout | base64 -d >"$out/stdout"
section "$log" stderr | base64 -d >"$out/stderr"
section "$log" chip | base64 -d >"$out/chip.log"
section "$log" net | base64 -d >"$out/net"
section "$log" tty >"$out/tty"
section "$log" debug >"$out/debug"
