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
test="dpkg-dev libgtest-dev libgmock-dev libbenchmark-dev sigrok-cli groff-base man-db time libhamlib-utils python3-pyvisa-py"
fuzz="clang libclang-rt-14-dev"
package="dpkg-dev"
case "$profile" in
  build) want="$build" ;;
  test) want="$build $test" ;;
  fuzz) want="$build $fuzz" ;;
  package) want="$build $package" ;;
  all) want="$build $test $fuzz $package" ;;
  *) echo "install-deps.sh: unknown profile '$profile' (build, test, fuzz, package, all)" >&2; exit 2 ;;
esac
need=""
for pkg in $want "$@"; do
  case " $need " in *" $pkg "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$need" >&2
  echo "install them with: sudo apt-get install -y$need" >&2
  exit 1
fi
echo "installing Debian packages:$need" >&2
log=$(mktemp)
if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
