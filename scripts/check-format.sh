#!/usr/bin/env bash
# Checks that every tracked C++ file is as clang-format (with .clang-format)
# would write it; lists the files that drifted and exits 1 when there are any.
# Changes nothing: run `clang-format -i FILE` on a listed file to fix it.
# Usage: scripts/check-format.sh [clang-format binary, default clang-format]
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=${1:-${CLANG_FORMAT:-clang-format}}
command -v "$fmt" > /dev/null || { echo "$fmt not found" >&2; exit 2; }

drifted=()
while IFS= read -r -d '' f; do
  "$fmt" --dry-run --Werror "$f" > /dev/null 2>&1 || drifted+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.hpp')

if ((${#drifted[@]})); then
  echo "${#drifted[@]} file(s) differ from clang-format ($("$fmt" --version)):"
  printf '  %s\n' "${drifted[@]}"
  exit 1
fi
echo "All tracked C++ files are formatted."
