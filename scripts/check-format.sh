#!/usr/bin/env bash
# Checks that every C++ file of the tree (*.cpp, *.h; build directories left out) follows .clang-format,
# and lists the files that do not. `clang-format -i FILE` rewrites a file in the project's style.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files and new ones git does not ignore (build directories are ignored).
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
else
    mapfile -t files < <(find . \( -path './build*' -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no C++ files found" >&2; exit 1; }

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
"$clang_format" --dry-run -Werror "${files[@]}" 2>"$report" || status=$?

# Each finding is a "file:line:column: error: code should be clang-formatted" line.
mapfile -t differing < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' "$report" | sort -u)
findings=$(grep -c ': error: ' "$report" || true)
if [ "$status" -ne 0 ] && [ "${#differing[@]}" -eq 0 ]; then
    cat "$report" >&2
    echo "check-format: $clang_format failed" >&2
    exit "$status"
fi
if [ "${#differing[@]}" -gt 0 ]; then
    printf '%s\n' "${differing[@]}"
    echo "check-format: ${#differing[@]} of ${#files[@]} files differ from .clang-format ($findings places)" >&2
    exit 1
fi
echo "check-format: all ${#files[@]} files follow .clang-format"
