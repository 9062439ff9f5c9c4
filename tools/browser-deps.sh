#!/bin/sh
# Installs the browser tests' npm packages (playwright-core for Debian's
# Chromium, puppeteer-core for Debian's Firefox ESR, pinned by
# tests/browser/package-lock.json) into DIR/node_modules, when missing or
# when the lockfile changed. Neither downloads a browser of its own.
#   browser-deps.sh DIR
set -eu
dir=$1
src=$(dirname "$0")/../tests/browser
mkdir -p "$dir"
if [ -f "$dir/node_modules/.package-lock.json" ] && cmp -s "$src/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
command -v npm >/dev/null || { echo "browser-deps.sh: npm is missing (install-deps.sh test installs it)" >&2; exit 1; }
cp "$src/package.json" "$src/package-lock.json" "$dir/"
echo "installing playwright-core and puppeteer-core (about 60 MB) from the lockfile in $dir/ ..." >&2
log="$dir/npm.log"
# Node keeps a CA list of its own; the system's store as well, for a
# network whose TLS passes a proxy the system trusts.
[ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ] &&
  NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt && export NODE_EXTRA_CA_CERTS
if ! (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts) >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
