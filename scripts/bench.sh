#!/usr/bin/env bash
# Makes a release build in build-release/ (or $TARVEX_BUILD_DIR) and runs every benchmark; each prints its
# own figures. The release build has a directory of its own so that it leaves build/ as it was. A
# benchmark that misses what it checks (all messages stored, say) does not stop the others; the run
# fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
export TARVEX_BUILD_DIR=${TARVEX_BUILD_DIR:-build-release}
TARVEX_BUILD_TYPE=Release scripts/build.sh
export QT_QPA_PLATFORM=offscreen
failed=()
for bench in "$TARVEX_BUILD_DIR"/bin/bench_*; do
  echo "== $(basename "$bench")"
  "$bench" || failed+=("$(basename "$bench")")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
