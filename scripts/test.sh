#!/usr/bin/env bash
# Installs what Tarvex needs, builds it with warnings as errors and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTARVEX_WERROR=${TARVEX_WERROR:-ON}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${TARVEX_BUILD_DIR:-build}" --output-on-failure --parallel "${TARVEX_TEST_JOBS:-$(nproc)}" "$@"
