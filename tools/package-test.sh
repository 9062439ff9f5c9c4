#!/bin/sh
# Installs the Debian package built by `make package`, runs the installed
# simulator with a short script, checks the man pages are there, and removes
# the package again. Needs root.
set -eu
deb=$(ls build/tirelk_*.deb | head -n 1)
apt-get install -y -qq "./$deb" >/dev/null
for prog in tirelku tirelkv tirelku-sim tirelkv-sim; do
  test -x "/usr/bin/$prog"
  man -w "$prog" >/dev/null
done
test -f /usr/share/doc/tirelk/examples/tirelku-network.service
tmp=$(mktemp -d)
printf 'f700\nq\n' | /usr/bin/tirelku-sim --board >"$tmp/out" 2>"$tmp/err"
printf '\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n*>new frequency: 700.000000MHz\n*>' >"$tmp/out.want"
printf 'board: out=699.999999738MHz dds=10.699999996MHz N=7000 R=107 C=0x48\n%.0s' 1 2 >"$tmp/err.want"
if ! cmp -s "$tmp/out" "$tmp/out.want" || ! cmp -s "$tmp/err" "$tmp/err.want"; then
  echo "installed tirelku-sim printed:"; cat "$tmp/out" "$tmp/err"; exit 1
fi
rm -rf "$tmp"
apt-get remove -y -qq tirelk >/dev/null
for prog in tirelku tirelkv tirelku-sim tirelkv-sim; do
  if [ -e "/usr/bin/$prog" ]; then echo "/usr/bin/$prog left after removal"; exit 1; fi
done
echo "package test: installed, ran, removed"
