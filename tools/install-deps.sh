#!/bin/sh
# Installs the Debian packages a make target needs, when missing.
#   install-deps.sh build    compiling the programs (make build, make run)
#   install-deps.sh test     + the test tools and libraries (make test, make bench)
#   install-deps.sh fuzz     + clang and its fuzzing runtime (make fuzz)
#   install-deps.sh package  + dpkg-dev (make package)
#   install-deps.sh all      everything (CI)
# Further arguments are extra package names.
set -eu
profile=${1:-all}
[ $# -gt 0 ] && shift
build="cmake make g++ libedit-dev libncurses-dev"
test="dpkg-dev libgtest-dev libgmock-dev libbenchmark-dev sigrok-cli groff-base man-db time libhamlib-utils libhamlib-dev python3-hamlib python3-pyvisa-py python3-pymeasure lxi-tools"
# The guest test's emulator, without its recommends (some 140 packages of
# firmware and desktop integration it does not need), and the guest's shell.
test_lean="qemu-system-x86 busybox-static xz-utils"
fuzz="clang libclang-rt-14-dev"
package="dpkg-dev lintian"
case "$profile" in
  build) want="$build" ;;
  test) want="$build $test" ;;
  fuzz) want="$build $fuzz" ;;
  package) want="$build $package" ;;
  all) want="$build $test $fuzz $package" ;;
  *) echo "install-deps.sh: unknown profile '$profile' (build, test, fuzz, package, all)" >&2; exit 2 ;;
esac
case "$profile" in test|all) lean="$test_lean" ;; *) lean="" ;; esac
missing() {
  out=""
  for pkg in "$@"; do
    case " $out " in *" $pkg "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || out="$out $pkg"
  done
  echo "$out"
}
need=$(missing $want "$@")
need_lean=$(missing $lean)
[ -z "$need$need_lean" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$need$need_lean" >&2
  [ -n "$need" ] && echo "install them with: sudo apt-get install -y$need" >&2
  [ -n "$need_lean" ] && echo "and: sudo apt-get install -y --no-install-recommends$need_lean" >&2
  exit 1
fi
echo "installing Debian packages:$need$need_lean" >&2
log=$(mktemp)
if ! { apt-get update -qq &&
       { [ -z "$need" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need; } &&
       { [ -z "$need_lean" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need_lean; }
     } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
