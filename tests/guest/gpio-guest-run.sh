#!/bin/bash
# Runs one arm64 program in a QEMU arm64 guest (the virt board) that boots
# Debian's own arm64 kernel, whose gpio-pl061 driver gives the board's PL061
# GPIO controller as /dev/gpiochip0 (8 lines, label 9030000.pl061; line 3 is
# QEMU's power button). Collects what the program did:
#   OUT/rc OUT/stdout OUT/stderr   the program's exit status and output
#   OUT/changes                    every output line change it made, "LINE LEVEL" a line, in order
#   OUT/console.log                the guest's console, for when it does not boot
# Usage: gpio-guest-run.sh OUT PROGRAM SCRIPT [program arguments...]
#   GUEST_USER     root (default), tester (no access to the chip), gpiouser (in group gpio)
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
cache=${GUEST_CACHE:-$here/../../build/guest-cache-arm64}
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

# The kernel the package linux-image-arm64 points at, and an arm64 busybox,
# downloaded once (the host's own busybox is amd64).
(
  flock 9
  if [ ! -f "$cache/Image" ] || [ ! -f "$cache/busybox" ]; then
    download_kernel_package "$cache/pkg" linux-image-arm64:arm64 busybox-static:arm64 || exit 1
    rm -rf "$cache/root" && mkdir -p "$cache/root"
    for deb in "$cache"/pkg/*.deb; do
      dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache/root" --wildcards './boot/vmlinuz-*' './bin/busybox' 2>/dev/null || true
    done
    cp "$cache"/root/boot/vmlinuz-* "$cache/Image"
    cp "$cache/root/bin/busybox" "$cache/busybox"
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
  echo 'chown root:gpio /dev/gpiochip0; chmod 0660 /dev/gpiochip0'
  echo 'ip link set lo up'
  # Another consumer holding a line: the program itself, on that one line,
  # in a hop test that never ends (its input stays open).
  if [ -n "$hold" ]; then
    echo 'mkfifo /tmp/hold'
    others=$(for l in 0 1 2 4 5 6 7; do [ "$l" != "$hold" ] && echo "$l"; done | head -n 4 | tr '\n' ' ')
    # shellcheck disable=SC2086  # the four line numbers, one word each
    set -- $others
    echo "(echo h1; sleep 60) >/tmp/hold &"
    echo "/bin/holder --port gpio:gpiochip0:data=$hold,clock=$1,dds-enable=$2,dds-transfer=$3,pll-enable=$4 </tmp/hold >/dev/null 2>&1 &"
    echo 'sleep 1'
  fi
  # Markers: writes to the PL061's interrupt-sense register (GPIOIS) move no
  # output; the program's line changes are the ones between them.
  echo 'devmem 0x09030404 8 0xa5'
  if [ -n "$pull_ms" ]; then
    pull='for d in /sys/bus/amba/drivers/*/9030000.pl061; do echo 9030000.pl061 >${d%/*}/unbind; done'
    [ -n "$net" ] && pull="$pull; sleep 0.5; (sleep 20; kill -KILL \$pid) 2>/dev/null & nc 127.0.0.1 4532 </net >/tmp/net"
    emit_run "$args" "$user" "$pull_ms" "$pull" "$input"
  else
    emit_run "$args" "$user" "$kill_ms" 'kill -TERM $pid' "$input"
  fi
  echo 'touch /tmp/net'
  echo 'devmem 0x09030404 8 0x5a'
  echo 'echo none >/tmp/rerun'
  [ -n "$rerun" ] && echo "/bin/prog$args </dev/null >/dev/null 2>&1; echo \$? >/tmp/rerun"
  echo '{ echo; echo "==rc"; cat /tmp/rc; echo "==rerun"; cat /tmp/rerun; echo "==stdout"; base64 /tmp/out;'
  echo '  echo "==stderr"; base64 /tmp/err; echo "==net"; base64 /tmp/net;'
  echo '  echo "==end"; } >/dev/ttyAMA0'
  echo 'poweroff -f'
} >"$root/init"
chmod +x "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$out/initrd.gz"

timeout 240 qemu-system-aarch64 -M virt -cpu cortex-a57 -accel tcg -m 512 -smp 1 -nodefaults -display none \
  -no-reboot -kernel "$cache/Image" -initrd "$out/initrd.gz" \
  -append "console=ttyAMA0 quiet loglevel=3 panic=-1 iomem=relaxed" \
  -serial "file:$out/console.log" -d trace:pl061_write,trace:pl061_set_output -D "$out/trace.log" </dev/null || true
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
# "pl061_set_output ... setting output 5 to 1": one event per line change.
# The program's are those between the marker writes to GPIOIS (0x404).
awk '/pl061_write/ && /offset 0x404 value 0xa5/ { on = 1; next }
     /pl061_write/ && /offset 0x404 value 0x5a/ { on = 0 }
     on && /pl061_set_output/ { n = split($0, f, " "); print f[n - 2], f[n] }' "$out/trace.log" >"$out/changes"
[ -n "${GUEST_KEEP_TRACE:-}" ] || rm -f "$out/trace.log"
