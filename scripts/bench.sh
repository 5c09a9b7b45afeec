#!/usr/bin/env bash
# Builds Tarvex and runs every benchmark; each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DCMAKE_BUILD_TYPE=Release
export QT_QPA_PLATFORM=offscreen
for bench in "${TARVEX_BUILD_DIR:-build}"/bin/bench_*; do
  echo "== $(basename "$bench")"
  "$bench"
done
