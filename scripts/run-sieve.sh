#!/usr/bin/env bash
# Installs what is missing, builds Parvex (Release) and runs a real sieve:
# twins k*2^n+-1 for k 3..1,000,001 and n 1000..1099 up to p = 10^9 on two
# workers. Survivors go to twin.txt in the current folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
ninja -C "$root/build-release" parvex-cli
"$root/build-release/cli/parvex-cli" --new --type twin --kmax 1000001 --nmin 1000 --nmax 1099 \
  --end-p 1e9 --threads 2 --output twin.txt --overwrite "$@"
