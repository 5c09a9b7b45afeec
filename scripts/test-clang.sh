#!/usr/bin/env bash
# Installs what Tarvex needs, builds all of it (the app, the tests and the benchmarks) with clang and
# warnings as errors into build-clang/ (the clang preset), so that the code keeps building with more than
# one compiler, and runs every test headless on that build. Extra arguments go to ctest (for example
# -R tst_store).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ ! -f build-clang/build.ninja ]; then
    cmake --preset clang
fi
cmake --build --preset clang --parallel "${TARVEX_BUILD_JOBS:-$(nproc)}"
ctest --preset clang --parallel "${TARVEX_TEST_JOBS:-$(nproc)}" "$@"
