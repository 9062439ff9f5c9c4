#!/bin/sh
# What the lab tests run that no package of theirs may install: Debian's
# rpcbind (installing it would start the computer's own portmapper),
# downloaded with apt-get and unpacked into the build's cache, once. Runs
# before the tests, outside their network namespaces.
#   lab-downloads.sh CACHE_DIR
set -eu
dir=$1
[ -e "$dir/root/.unpacked" ] && exit 0
mkdir -p "$dir/part"
cd "$dir/part"
echo "lab-downloads: rpcbind and libwrap0 (about 100 kB) into $dir" >&2
apt-get download rpcbind libwrap0 >/dev/null 2>apt.log || { cat apt.log >&2; exit 1; }
for d in *.deb; do dpkg-deb -x "$d" "$dir/root"; done
cd "$dir" && rm -rf part && touch root/.unpacked
