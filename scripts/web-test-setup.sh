#!/usr/bin/env bash
# Installs what drives the page in a browser: Debian's chromium and
# firefox-esr, node and npm when missing, and puppeteer-core (from the npm
# registry, at the version in tests/web/package-lock.json, with the page's
# other npm packages) into tests/web/node_modules.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/packages.sh
. scripts/lib/node_modules.sh
ensure_packages web-test-setup chromium firefox-esr
ensure_node_modules web-test-setup
