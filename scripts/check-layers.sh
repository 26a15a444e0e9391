#!/usr/bin/env bash
# Checks that no folder includes a header of a layer above it. The link
# targets keep the libraries in order; this keeps the headers in order too,
# since every folder sees the whole tree on its include path.
# Layers, bottom up: ground <- platform <- arith, store <- combine <- job <- cli, ui;
# mpi/ (parvex-mpi) sits on cli/, whose options and runner it reuses.
# (arith reads store's bitmap and fast array layouts).
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [ground]="ground"
  [platform]="ground platform"
  [store]="ground platform store"
  [arith]="ground platform store arith"
  [combine]="ground platform store combine"
  [job]="ground platform store arith combine job"
  [cli]="ground platform store arith combine job cli"
  [ui]="ground platform store arith combine job ui"
  [mpi]="ground platform store arith combine job cli mpi"
)
bad=0
for layer in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    dir=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    [[ -n ${allowed[$dir]+x} ]] || continue  # not a layer of the engine
    if [[ " ${allowed[$layer]} " != *" $dir "* ]]; then
      echo "$file includes $dir/, a layer above $layer/"
      bad=1
    fi
  done < <(git ls-files "$layer/*.cpp" "$layer/*.hpp" | xargs -r grep -HE '^#include "[a-z_]+/' || true)
done
if [[ $bad -ne 0 ]]; then exit 1; fi
echo "Every layer includes only the layers below it."
