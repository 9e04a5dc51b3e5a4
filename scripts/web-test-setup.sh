#!/usr/bin/env bash
# Installs what drives the page in a browser: Debian's chromium, node and
# npm when missing, and puppeteer-core (from the npm registry, at the
# version in tests/web/package-lock.json) into tests/web/node_modules.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed" || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "web-test-setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cd tests/web
exec 9>.install-lock
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "web-test-setup: installing puppeteer-core" >&2
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
