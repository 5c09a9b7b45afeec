#!/usr/bin/env bash
# Installs what Tarvex needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${TARVEX_BUILD_DIR:-build}/bin/tarvex" "$@"
