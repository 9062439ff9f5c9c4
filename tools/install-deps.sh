#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -eu
need=""
for pkg in cmake make g++ dpkg-dev libgtest-dev libgmock-dev libbenchmark-dev sigrok-cli groff-base man-db clang libclang-rt-14-dev time libedit-dev libncurses-dev "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$need" >&2
  echo "install them with: sudo apt-get install -y$need" >&2
  exit 1
fi
echo "installing:$need" >&2
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >&2
