#!/bin/bash
# Runs one real program in a QEMU guest that boots Debian's own kernel with
# an emulated ISA parallel port, and collects what the program did:
#   OUT/rc OUT/stdout OUT/stderr   the program's exit status and output
#   OUT/accesses                   its data-register accesses, one "r|w hh PORT" a line
#   OUT/console.log                the guest's console, for when it does not boot
# Usage: guest-run.sh OUT PROGRAM SCRIPT [program arguments...]
# The case comes from the environment:
#   GUEST_PORTS    "278" (default) or "378 278": emulated ports, by base
#   GUEST_MODULES  "ppdev" (default): parport_pc and ppdev; "lp": also the
#                  printer driver; "none": no parport driver at all
#   GUEST_USER     root (default), tester (not in group lp), lpuser (in lp)
#   GUEST_KILL_MS  send SIGTERM this long after the start (the script's input
#                  stays open meanwhile)
#   GUEST_NET      a file of lines a client sends to 127.0.0.1:4532 in the
#                  guest just before the SIGTERM; its replies come back in
#                  OUT/net
# GUEST_CACHE is where the kernel package is kept (default build/guest-cache).
# The guest's init is written here line by line: its $ and \ are for the guest's shell.
# shellcheck disable=SC2016,SC2028
set -euo pipefail
out=$1 prog=$2 script=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
cache=${GUEST_CACHE:-$here/../../build/guest-cache}
ports=${GUEST_PORTS:-278}
modules=${GUEST_MODULES:-ppdev}
user=${GUEST_USER:-root}
kill_ms=${GUEST_KILL_MS:-}
net=${GUEST_NET:-}
mkdir -p "$out" "$cache"
rm -f "$out"/net "$out"/rc "$out"/stdout "$out"/stderr "$out"/accesses "$out"/console.log "$out"/result.log "$out"/trace.log

# shellcheck source=guest-lib.sh
. "$here/guest-lib.sh"
fetch_amd64_kernel "$cache" parport parport.ko parport_pc.ko ppdev.ko lp.ko

# The initramfs: busybox, the program with its libraries, the modules, the
# script, two users, and an init that runs the case.
root=$(new_root /bin/busybox sh mount insmod chown chmod dd printf cat base64 su sleep kill poweroff echo mkdir ls mkfifo ip nc)
trap 'rm -rf "$root"' EXIT
cp "$prog" "$root/bin/prog"
ldd "$prog" | grep -oE '/[^ ]+' | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cp "$cache"/modules-parport/*.ko "$root/lib/"
cp "$script" "$root/script"
touch "$root/net"
[ -n "$net" ] && cp "$net" "$root/net"
printf 'root:x:0:0::/:/bin/sh\ntester:x:1000:1000::/tmp:/bin/sh\nlpuser:x:1001:1001::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nlp:x:7:lpuser\ntester:x:1000:\nlpuser:x:1001:\n' >"$root/etc/group"
args=""
for a in "$@"; do args="$args '$a'"; done
io=$(for p in $ports; do printf '0x%s,' "$p"; done)
irq=$(for p in $ports; do printf 'none,'; done)
{
  echo '#!/bin/sh'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  echo 'ip link set lo up'
  if [ "$modules" != none ]; then
    echo 'insmod /lib/parport.ko'
    # No interrupt: QEMU holds the line up once the port enables it, and the
    # guest would spend the run in the handler.
    echo "insmod /lib/parport_pc.ko io=${io%,} irq=${irq%,}"
    echo 'insmod /lib/ppdev.ko'
    [ "$modules" = lp ] && echo 'insmod /lib/lp.ko'
    echo 'for d in /dev/parport*; do chown root:lp $d; chmod 0660 $d; done'
  fi
  # Markers on the status register of every port (the emulated port ignores
  # writes there): the program's accesses are the ones between them.
  # One byte per write, all at the same offset of /dev/port.
  echo 'mark() { at=$1; shift; for b; do printf "\\$b" | dd of=/dev/port bs=1 seek=$at 2>/dev/null; done; }'
  for p in $ports; do
    echo "mark $((0x$p + 1)) 245 132 261 $(printf %o $((0x$p >> 4 & 0xff)))"
  done
  action='kill -TERM $pid'
  [ -n "$net" ] && action='nc 127.0.0.1 4532 </net >/tmp/net; kill -TERM $pid'
  emit_run "$args" "$user" "$kill_ms" "$action"
  for p in $ports; do
    echo "mark $((0x$p + 1)) 245 132 341 $(printf %o $((0x$p >> 4 & 0xff)))"
  done
  echo 'touch /tmp/net'
  echo '{ echo "==rc"; cat /tmp/rc; echo "==stdout"; base64 /tmp/out; echo "==stderr"; base64 /tmp/err;'
  echo '  echo "==net"; base64 /tmp/net; echo "==end"; } >/dev/ttyS1'
  echo 'poweroff -f'
} >"$root/init"
chmod +x "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$out/initrd.gz"

devices=()
for p in $ports; do
  devices+=(-chardev "null,id=pp$p" -device "isa-parallel,iobase=0x$p,chardev=pp$p")
done
# The I/O dispatcher's trace names each access's absolute port address.
tracing=(-d 'trace:memory_region_ops_write,trace:memory_region_ops_read')
boot_x86 "$out" "$cache" 256 "${devices[@]}" "${tracing[@]}" -D "$out/trace.log"
log="$out/result.log"
section "$log" rc >"$out/rc"
section "$log" stdout | base64 -d >"$out/stdout"
section "$log" stderr | base64 -d >"$out/stderr"
section "$log" net | base64 -d >"$out/net"
# mawk has no strtonum.
hex_fn='function hex(s,  i, v) { s = tolower(s); sub(/^0x/, "", s); v = 0;
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }'
# "memory_region_ops_write cpu 0 mr 0x... addr 0x278 value 0x05 size 1 name 'parallel'". The
# program's accesses are the data-register ones between the markers on the
# status registers.
bases=$(for p in $ports; do printf '%d ' $((0x$p)); done)
awk -v bases="$bases" "$hex_fn"'
  BEGIN { n = split(bases, b, " "); for (i = 1; i <= n; i++) { data[b[i]] = sprintf("%x", b[i]); status[b[i] + 1] = 1 } }
  /memory_region_ops_(read|write)/ && /name .parallel/ {
    op = ($0 ~ /ops_write/) ? "w" : "r"
    match($0, /addr 0x[0-9a-f]+/); addr = hex(substr($0, RSTART + 5, RLENGTH - 5))
    match($0, /value 0x[0-9a-f]+/); val = hex(substr($0, RSTART + 6, RLENGTH - 6))
    if ((addr in status) && op == "w") {
      m3 = m2; m2 = m1; m1 = val
      if (m3 == 165 && m2 == 90 && m1 == 177) inside = 1
      if (m3 == 165 && m2 == 90 && m1 == 225) inside = 0
      next
    }
    if ((addr in data) && inside) printf "%s %02x %s\n", op, val, data[addr]
  }' "$out/trace.log" >"$out/accesses"
[ -n "${GUEST_KEEP_TRACE:-}" ] || rm -f "$out/trace.log"
