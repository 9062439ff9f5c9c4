# shellcheck shell=bash
# The guests' init lines are written here: their $ are for the guest's shell.
# shellcheck disable=SC2016
# Shared by the guest harnesses (sourced, not run).

# download_kernel_package DIR META [EXTRA...]: the kernel package the
# metapackage META (linux-image-amd64, linux-image-arm64:arm64) depends on,
# and the EXTRA packages, downloaded with apt-get into DIR (made anew). The
# caller holds the cache's lock.
download_kernel_package() {
  local dir=$1 meta=$2
  shift 2
  local arch="" pkg
  case "$meta" in *:*) arch=":${meta##*:}" ;; esac
  pkg=$(apt-cache depends "$meta" 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true   # a machine whose package lists are empty
    pkg=$(apt-cache depends "$meta" 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  fi
  [ -n "$pkg" ] || { echo "guest: cannot tell which kernel $meta depends on${arch:+ (is ${arch#:} a dpkg architecture?)}" >&2; return 1; }
  rm -rf "$dir" "$dir.part" && mkdir -p "$dir.part"
  (cd "$dir.part" && apt-get download -q "${pkg%"$arch"}$arch" "$@" >/dev/null 2>&1) ||
    { rm -rf "$dir.part"; echo "guest: apt-get download $pkg $* failed" >&2; return 1; }
  mv "$dir.part" "$dir"
}

# unpack_vmlinux BZIMAGE OUT: the ELF kernel inside a bzImage, compressed
# with xz (Debian 12) or zstd (Debian 13): each place a stream's magic number
# is found is tried until one unpacks to an ELF file.
unpack_vmlinux() {
  local bz=$1 out=$2 at magic
  for kind in xz zstd; do
    # The magic bytes themselves, searched as a fixed string (Debian 13's grep
    # -P finds no \x escapes above 0x7f in a binary file).
    magic=$(printf '\3757zXZ')
    [ "$kind" = zstd ] && magic=$(printf '\050\265\057\375')
    # The offsets alone (the shell's read drops a line of bytes that are no
    # text in its locale), through a file (a chroot may have no /dev/fd).
    { LC_ALL=C grep -obUaF -- "$magic" "$bz" || true; } | cut -d: -f1 >"$out.at"
    while read -r at; do
      tail -c +"$((at + 1))" "$bz" | "$kind" -dcq 2>/dev/null >"$out.tmp" || true
      if head -c 4 "$out.tmp" | grep -q 'ELF'; then
        mv "$out.tmp" "$out"
        break 2
      fi
    done <"$out.at"
  done
  rm -f "$out.tmp" "$out.at"
  [ -f "$out" ]
}

# fetch_amd64_kernel CACHE SET MODULE...: the kernel the package
# linux-image-amd64 points at, downloaded once for every x86 guest (one
# download for parallel runs): CACHE/vmlinux, the ELF inside the bzImage
# (booted through its PVH entry: the decompressor is slow under emulation),
# and the named modules (file names, e.g. ppdev.ko; Debian 13 ships them as
# .ko.xz, unpacked here) in CACHE/modules-SET.
fetch_amd64_kernel() {
  local cache=$1 set=$2
  shift 2
  (
    flock 9
    [ -f "$cache/vmlinux" ] && [ -f "$cache/modules-$set/.done" ] && exit 0
    if ! ls "$cache"/pkg/*.deb >/dev/null 2>&1; then
      download_kernel_package "$cache/pkg" linux-image-amd64 || exit 1
    fi
    local patterns=()
    for m in "$@"; do patterns+=("*/$m" "*/$m.xz" "*/$m.zst"); done
    rm -rf "$cache/root" && mkdir -p "$cache/root"
    dpkg-deb --fsys-tarfile "$cache"/pkg/*.deb | tar -x -C "$cache/root" --wildcards './boot/vmlinuz-*' \
      "${patterns[@]}" 2>/dev/null || true
    rm -rf "$cache/modules-$set" && mkdir -p "$cache/modules-$set"
    find "$cache/root" -name '*.ko' -exec cp {} "$cache/modules-$set/" \;
    # shellcheck disable=SC2016  # for the inner shell
    find "$cache/root" -name '*.ko.xz' -exec sh -c 'xz -dc "$1" >"$2/$(basename "$1" .xz)"' _ {} "$cache/modules-$set" \;
    # shellcheck disable=SC2016
    find "$cache/root" -name '*.ko.zst' -exec sh -c 'zstd -dcq "$1" >"$2/$(basename "$1" .zst)"' _ {} "$cache/modules-$set" \;
    if [ ! -f "$cache/vmlinux" ]; then
      local bz
      bz=$(ls "$cache"/root/boot/vmlinuz-*)
      unpack_vmlinux "$bz" "$cache/vmlinux" || { echo "guest: no kernel image in $bz" >&2; exit 1; }
    fi
    touch "$cache/modules-$set/.done"
    rm -rf "$cache/root"
  ) 9>"$cache/.lock"
}

# emit_run ARGS USER DELAY_MS ACTION INPUT: the init lines that run /bin/prog
# with ARGS as USER, its status into /tmp/rc, its output into /tmp/out and
# /tmp/err. Without DELAY_MS it reads /script; with it, it reads /script and
# then an input that stays open (INPUT "ends": its input ends after the
# script), and after DELAY_MS the shell lines ACTION run ($pid is the
# program; default: SIGTERM it).
emit_run() {
  local args=$1 user=$2 delay_ms=$3 action=${4:-'kill -TERM $pid'} input=${5:-open}
  local run="/bin/prog$args </script >/tmp/out 2>/tmp/err"
  [ -n "$delay_ms" ] && run="/bin/prog$args >/tmp/out 2>/tmp/err </tmp/fifo"
  [ "$user" != root ] && run="su $user -s /bin/sh -c \"$run\""
  if [ -n "$delay_ms" ]; then
    echo 'mkfifo /tmp/fifo'
    echo "$run &"
    echo 'pid=$!'
    if [ "$input" = ends ]; then echo 'cat /script >/tmp/fifo &'; else echo '(cat /script; sleep 60) >/tmp/fifo &'; fi
    echo "sleep $(awk "BEGIN {print $delay_ms / 1000}")"
    echo "$action"
    echo 'wait $pid; echo $? >/tmp/rc'
  else
    echo "$run; echo \$? >/tmp/rc"
  fi
}

# emit_run_or_pull ARGS USER PULL_LINES: the program run as emit_run runs it,
# its input ending after the script when $input is "ends". With $pull_ms the
# shell lines PULL_LINES take its port away then (a cable pulled, a chip
# removed), and with $net a client sends /net to 127.0.0.1:4532 after them,
# its replies into /tmp/net (the program is killed if it runs on); without,
# SIGTERM comes after $kill_ms. /tmp/net exists either way.
emit_run_or_pull() {
  local args=$1 user=$2 pull=$3
  # The harness's settings (GUEST_PULL_MS, GUEST_NET, GUEST_KILL_MS).
  : "${pull_ms?}" "${net?}" "${kill_ms?}" "${input?}"
  if [ -n "$pull_ms" ]; then
    [ -n "$net" ] && pull="$pull; sleep 0.5; (sleep 20; kill -KILL \$pid) 2>/dev/null & nc 127.0.0.1 4532 </net >/tmp/net"
    emit_run "$args" "$user" "$pull_ms" "$pull" "$input"
  else
    emit_run "$args" "$user" "$kill_ms" 'kill -TERM $pid' "$input"
  fi
  echo 'touch /tmp/net'
}

# boot_x86 OUT CACHE MEM [qemu arguments...]: boots OUT/initrd.gz on the
# cached kernel; the guest's console goes to OUT/console.log, its results
# (its second serial line) to OUT/result.log. Fails, showing the console,
# when the guest did not finish.
boot_x86() {
  local out=$1 cache=$2 mem=$3
  shift 3
  timeout 120 qemu-system-x86_64 -accel tcg -m "$mem" -smp 1 -nodefaults -display none -no-reboot \
    -kernel "$cache/vmlinux" -initrd "$out/initrd.gz" -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check" \
    -serial "file:$out/console.log" -serial "file:$out/result.log" "$@" </dev/null || true
  rm -f "$out/initrd.gz"
  if ! grep -q '^==end' "$out/result.log" 2>/dev/null; then
    echo "guest: the guest did not finish; its console:" >&2
    cat "$out/console.log" >&2
    return 1
  fi
}

# section LOG NAME: the lines of a "==NAME" section of a result log (the
# guest's serial line ends lines with CR LF).
section() { tr -d '\r' <"$1" | awk -v s="==$2" '$0 == s {on = 1; next} /^==/ {on = 0} on'; }

# new_root BUSYBOX APPLET...: a fresh initramfs tree with busybox and its
# applets in bin/; prints its path (the caller removes it).
new_root() {
  local r
  r=$(mktemp -d)
  mkdir -p "$r"/{bin,lib,etc,proc,sys,dev,tmp}
  chmod 755 "$r"
  chmod 1777 "$r/tmp"
  cp "$1" "$r/bin/busybox"
  shift
  for a; do ln -s busybox "$r/bin/$a"; done
  echo "$r"
}
