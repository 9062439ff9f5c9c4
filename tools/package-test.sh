#!/bin/sh
# Checks the Debian package built by `make package` without touching the
# system's own packages (a tirelk the user installed stays as it is):
# lintian finds no error or warning; apt could install it here (its
# dependencies resolve, simulated only); installed with dpkg into a private
# root, its programs run and print what they should, the man pages read,
# the example unit is there; removed again, nothing is left. The arm64 and
# armhf packages' simulators serve the browser panel's tests under qemu-user
# (on the multiarch install's libraries of their architecture).
set -eu
set -- build/tirelk_*_amd64.deb
deb=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! lintian --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1; then
  echo "lintian on $deb:"; grep -v 'running with root privileges' "$tmp/lintian"; exit 1
fi
if ! apt-get install -s -qq "./$deb" >"$tmp/apt" 2>&1; then
  echo "apt-get cannot install $deb here:"; cat "$tmp/apt"; exit 1
fi

root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
# The private root has no libc of its own: the dependencies were checked by
# apt above, and the programs run on the system's libraries.
dpkg --root="$root" --force-depends -i "$deb" >"$tmp/dpkg" 2>&1 || { cat "$tmp/dpkg"; exit 1; }
for prog in tirelku tirelkv tirelku-sim tirelkv-sim; do
  test -x "$root/usr/bin/$prog"
  man -l "$root/usr/share/man/man1/$prog.1.gz" >/dev/null 2>"$tmp/man" || { echo "man $prog:"; cat "$tmp/man"; exit 1; }
  [ -s "$tmp/man" ] && { echo "man $prog:"; cat "$tmp/man"; exit 1; }
done
test -f "$root/usr/share/doc/tirelk/examples/tirelku-network.service"
test -f "$root/usr/share/doc/tirelk/copyright"
grep -q 'GROUP="plugdev"' "$root/usr/lib/udev/rules.d/60-tirelk-ftdi.rules"
printf 'f700\nq\n' | "$root/usr/bin/tirelku-sim" --board >"$tmp/out" 2>"$tmp/err"
printf '\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n*>new frequency: 700.000000MHz\n*>' >"$tmp/out.want"
printf 'board: out=699.999999738MHz dds=10.699999996MHz N=7000 R=107 C=0x48\n%.0s' 1 2 >"$tmp/err.want"
if ! cmp -s "$tmp/out" "$tmp/out.want" || ! cmp -s "$tmp/err" "$tmp/err.want"; then
  echo "installed tirelku-sim printed:"; cat "$tmp/out" "$tmp/err"; exit 1
fi
"$root/usr/bin/tirelkv" --version | grep -qx "tirelkv [0-9.]*"

dpkg --root="$root" -r tirelk >"$tmp/dpkg" 2>&1 || { cat "$tmp/dpkg"; exit 1; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
if [ -n "$left" ]; then echo "left after removal:"; echo "$left"; exit 1; fi
# The arm64 and armhf packages: the same files, programs of their
# architecture with the FTDI backend, depending on its library, lintian clean.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sort; }
contents "$deb" >"$tmp/amd64.list"
for arch in arm64 armhf; do
  set -- build-$arch-deb/tirelk_*_$arch.deb
  pkg=$1
  case $arch in arm64) machine='ARM aarch64' ;; armhf) machine='ARM, EABI5' ;; esac
  [ "$(dpkg-deb -f "$pkg" Architecture)" = $arch ] || { echo "$pkg: not an $arch package"; exit 1; }
  contents "$pkg" >"$tmp/$arch.list"
  if ! cmp -s "$tmp/amd64.list" "$tmp/$arch.list"; then
    echo "the $arch package holds other files than the amd64 one:"; diff "$tmp/amd64.list" "$tmp/$arch.list"; exit 1
  fi
  rm -rf "$tmp/arm" && mkdir -p "$tmp/arm"
  dpkg-deb -x "$pkg" "$tmp/arm"
  for prog in tirelku tirelkv tirelku-sim tirelkv-sim; do
    file "$tmp/arm/usr/bin/$prog" | grep -q "$machine" || { echo "$prog in $pkg is no $arch program"; exit 1; }
  done
  for prog in tirelku tirelkv; do
    readelf -d "$tmp/arm/usr/bin/$prog" | grep -q 'NEEDED.*libftdi1\.so\.2' ||
      { echo "$prog in $pkg has no FTDI backend"; exit 1; }
  done
  for lib in libftdi1-2 libwslay1 libnettle8; do
    dpkg-deb -f "$pkg" Depends | grep -q "$lib" || { echo "$pkg does not depend on $lib"; exit 1; }
  done
  case $arch in arm64) qemu='qemu-aarch64' ;; armhf) qemu='qemu-arm' ;; esac
  for v in u v; do
    printf '#!/bin/sh\nexec %s -L / %s "$@"\n' "$qemu" "$tmp/arm/usr/bin/tirelk$v-sim" >"$tmp/tirelk$v-sim"
    chmod +x "$tmp/tirelk$v-sim"
  done
  chromium=/usr/lib/chromium/chromium
  [ -x "$chromium" ] || chromium=$(command -v chromium)
  if ! TIRELKU_SIM="$tmp/tirelku-sim" TIRELKV_SIM="$tmp/tirelkv-sim" PLAYWRIGHT_DIR=build/browser CHROMIUM="$chromium" \
       OUT_DIR="$tmp/screenshots" node --test tests/browser/panel.test.mjs >"$tmp/browser-$arch" 2>&1; then
    echo "the browser tests on the $arch package's programs:"; cat "$tmp/browser-$arch"; exit 1
  fi
  if ! lintian --fail-on error,warning "$pkg" >"$tmp/lintian-$arch" 2>&1; then
    echo "lintian on $pkg:"; grep -v 'running with root privileges' "$tmp/lintian-$arch"; exit 1
  fi
done
echo "package test: lintian clean, installable, installed into a private root, ran, removed; arm64 and armhf packages checked, their panels in Chromium"
