#!/usr/bin/env bash
# Installs what drives the page in a browser: Debian's chromium and
# firefox-esr, node and npm when missing, and puppeteer-core (from the npm
# registry, at the version in tests/web/package-lock.json) into
# tests/web/node_modules.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/packages.sh
# A node and npm of another origin on PATH will do.
wanted=(chromium firefox-esr)
command -v node >/dev/null || wanted+=(nodejs)
command -v npm >/dev/null || wanted+=(npm)
ensure_packages web-test-setup "${wanted[@]}"

cd tests/web
exec 9>.install-lock
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "web-test-setup: installing puppeteer-core" >&2
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
