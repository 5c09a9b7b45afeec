#!/usr/bin/env bash
# Installs what Tarvex needs, builds it under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer into build-asan/ (the dev-asan preset) and runs every test headless. Any
# sanitizer report ends its test with a failure. Extra arguments go to ctest (for example -R tst_store).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ ! -f build-asan/build.ninja ]; then
    cmake --preset dev-asan
fi
cmake --build --preset dev-asan --parallel "${TARVEX_BUILD_JOBS:-$(nproc)}"
ctest --preset dev-asan --parallel "${TARVEX_TEST_JOBS:-$(nproc)}" "$@"
