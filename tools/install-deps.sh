#!/bin/sh
# Installs the Debian packages a make target needs, when missing.
#   install-deps.sh build    compiling the programs (make build, make run)
#   install-deps.sh test     + the test tools and libraries, the browser (make test,
#                            make bench)
#   install-deps.sh browser  only the browser tests' Chromium, Node.js and npm
#   install-deps.sh fuzz     + clang and its fuzzing runtime (make fuzz)
#   install-deps.sh package  + the packaging tools (make package)
#   install-deps.sh arm64    the arm64 cross build and its QEMU guest (make test;
#                            adds arm64 as a dpkg architecture first)
#   install-deps.sh armhf    the same for armhf (32-bit Raspberry Pi OS)
#   install-deps.sh all      everything (CI)
# Further arguments are extra package names.
#
# Libraries are asked for by architecture: once arm64 is a dpkg architecture,
# libedit-dev:arm64 answers to the plain name libedit-dev, and the host's own
# copy would never be installed.
set -eu
profile=${1:-all}
[ $# -gt 0 ] && shift
native=$(dpkg --print-architecture)
# Every profile that compiles needs these, the arm64 cross build included.
tools="cmake make pkgconf"
build="$tools g++ rpcsvc-proto libtirpc-dev:$native libavahi-client-dev:$native libedit-dev:$native libncurses-dev:$native libftdi1-dev:$native libwslay-dev:$native nettle-dev:$native"
test="dpkg-dev shellcheck libgtest-dev:$native libgmock-dev:$native libbenchmark-dev:$native sigrok-cli groff-base man-db time valgrind strace
  libhamlib-utils libhamlib-dev:$native python3-hamlib python3-pyvisa-py python3-pymeasure lxi-tools iproute2"
# The guest test's emulator, without its recommends (some 140 packages of
# firmware and desktop integration it does not need), and the guest's shell.
# The DNS-SD tests' own avahi-daemon and D-Bus (in the test's namespaces),
# without the name-service module the daemon recommends.
test_lean="qemu-system-x86 busybox-static xz-utils zstd avahi-daemon avahi-utils dbus-daemon"
# The browser tests: Debian's Chromium and Firefox ESR (without the codecs
# and fonts it recommends), and Node.js with npm for playwright-core and
# puppeteer-core, unless a node and an npm of another origin (NodeSource,
# nvm) are already on PATH: Debian's npm conflicts with them.
browser="chromium"
browser_lean="firefox-esr"
command -v node >/dev/null || browser_lean="$browser_lean nodejs"
command -v npm >/dev/null || browser_lean="$browser_lean npm"
fuzz="clang libclang-rt-14-dev:$native"
# Cross compiler, the arm64 libraries the static arm64 programs link, and the
# arm64 emulator (without its recommends); the guest's kernel and busybox are
# downloaded by the guest harness, as the host's own busybox is amd64.
# The arm64 package's FTDI backend and panel: the host's libftdi1 and
# libwslay headers with the arm64 runtime libraries (neither -dev is
# multiarch), libusb and nettle from their own multiarch -dev packages.
arm64="$tools g++-aarch64-linux-gnu libc6-dev-arm64-cross libedit-dev:arm64 libncurses-dev:arm64 libstdc++6:arm64
  libgcc-s1:arm64 libftdi1-dev:$native libftdi1-2:arm64 libusb-1.0-0-dev:arm64
  libwslay-dev:$native libwslay1:arm64 nettle-dev:arm64 rpcsvc-proto libtirpc-dev:arm64 libavahi-client-dev:arm64"
armhf="$tools g++-arm-linux-gnueabihf libc6-dev-armhf-cross libedit-dev:armhf libncurses-dev:armhf libstdc++6:armhf
  libgcc-s1:armhf libftdi1-dev:$native libftdi1-2:armhf libusb-1.0-0-dev:armhf
  libwslay-dev:$native libwslay1:armhf nettle-dev:armhf rpcsvc-proto libtirpc-dev:armhf libavahi-client-dev:armhf"
arm64_lean="qemu-system-arm device-tree-compiler"
package="$tools g++ rpcsvc-proto libtirpc-dev:$native libavahi-client-dev:$native libedit-dev:$native libncurses-dev:$native libftdi1-dev:$native libwslay-dev:$native nettle-dev:$native dpkg-dev lintian file"
case "$profile" in
  build) want="$build" ;;
  test) want="$build $test $browser" ;;
  browser) want="$browser" ;;
  fuzz) want="$build $fuzz" ;;
  package) want="$package" ;;
  arm64) want="$arm64" ;;
  armhf) want="$armhf" ;;
  all) want="$build $test $browser $fuzz $package $arm64 $armhf" ;;
  *) echo "install-deps.sh: unknown profile '$profile' (build, test, browser, fuzz, package, arm64, armhf, all)" >&2
     exit 2 ;;
esac
case "$profile" in
  test) lean="$test_lean $browser_lean" ;;
  browser) lean="$browser_lean" ;;
  arm64|armhf) lean="$arm64_lean" ;;
  all) lean="$test_lean $browser_lean $arm64_lean" ;;
  *) lean="" ;;
esac
# The arm64 and armhf packages need their architecture as a foreign one of dpkg.
add_arch=""
case "$profile" in
  arm64) archs=arm64 ;;
  armhf) archs=armhf ;;
  all) archs="arm64 armhf" ;;
  *) archs="" ;;
esac
for a in $archs; do
  [ "$native" = "$a" ] || dpkg --print-foreign-architectures | grep -qx "$a" || add_arch="$add_arch $a"
done
missing() {
  out=""
  for pkg in "$@"; do
    case " $out " in *" $pkg "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || out="$out $pkg"
  done
  echo "$out"
}
# shellcheck disable=SC2086
need=$(missing $want "$@")
# shellcheck disable=SC2086
need_lean=$(missing $lean)
[ -z "$need$need_lean$add_arch" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$need$need_lean" >&2
  echo "install them with:" >&2
  for a in $add_arch; do echo "  sudo dpkg --add-architecture $a" >&2; done
  echo "  sudo apt-get update" >&2
  [ -n "$need" ] && echo "  sudo apt-get install -y$need" >&2
  [ -n "$need_lean" ] && echo "  sudo apt-get install -y --no-install-recommends$need_lean" >&2
  exit 1
fi
echo "installing Debian packages:$need$need_lean" >&2
log=$(mktemp)
add_archs() {
  for a in $add_arch; do dpkg --add-architecture "$a" || return 1; done
}
# shellcheck disable=SC2086
if ! { add_archs &&
       apt-get update -qq &&
       { [ -z "$need" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need; } &&
       { [ -z "$need_lean" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need_lean; }
     } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
