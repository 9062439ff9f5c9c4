#!/bin/sh
# Lints the man pages: groff with all warnings must say nothing, and man must
# render each page, as `man -l` in the source tree (the V pages are links to
# the U pages).
set -eu
dir=$(dirname "$0")/../man
status=0
for page in "$dir"/*.1; do
  if [ -L "$page" ] && [ ! -f "$page" ]; then
    echo "$page: links to nothing"; status=1; continue
  fi
  out=$(groff -t -man -wall -z -Tutf8 "$page" 2>&1) || true
  if [ -n "$out" ]; then
    echo "$page: $out"
    status=1
  fi
  if ! (cd "$dir/.." && MANWIDTH=80 man -l "man/$(basename "$page")") >/dev/null 2>&1; then
    echo "$page: man -l cannot render it"
    status=1
  fi
done
exit $status
