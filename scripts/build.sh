#!/usr/bin/env bash
# Configures and builds Tarvex into build/ (or $TARVEX_BUILD_DIR). Extra arguments go to CMake; the build
# directory is configured only when it is new or an argument asks for a value its cache does not hold, so
# a build of an unchanged tree does nothing (the build itself re-runs CMake when a CMakeLists.txt changes
# or a source file is added).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARVEX_BUILD_DIR:-build}
args=(-DCMAKE_BUILD_TYPE="${TARVEX_BUILD_TYPE:-RelWithDebInfo}" "$@")

# Whether the cache already holds every -DNAME[:TYPE]=VALUE of the arguments.
cache_holds_arguments() {
    local cache=$build_dir/CMakeCache.txt arg later name value
    [ -f "$build_dir/build.ninja" ] && [ -f "$cache" ] || return 1
    for arg in "${args[@]}"; do
        [[ $arg =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || return 1
        name=${BASH_REMATCH[1]}
        value=${BASH_REMATCH[3]}
        # A later argument for the same name wins, as it does for CMake.
        for later in "${args[@]}"; do
            [[ $later =~ ^-D${name}(:[A-Z]+)?=(.*)$ ]] && value=${BASH_REMATCH[2]}
        done
        [ "$(sed -n "s/^$name:[A-Z]*=//p" "$cache" | head -n 1)" = "$value" ] || return 1
    done
}

if ! cache_holds_arguments; then
    cmake -S . -B "$build_dir" -G Ninja "${args[@]}"
fi
cmake --build "$build_dir" --parallel "${TARVEX_BUILD_JOBS:-$(nproc)}"
