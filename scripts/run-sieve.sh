#!/usr/bin/env bash
# Installs what is missing, builds Parvex (Release) and runs a real sieve:
# twins k*2^n+-1 for k 3..1,000,001 and n 1000..1099 up to p = 10^9 on two
# workers. Survivors go to twin.txt in the current folder. Shows one line per
# stage; the package manager's and the compiler's output go to a log file,
# which a failing stage names.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
log="$root/build-release.log"
: > "$log"
stage() {
  local what=$1; shift
  echo "$what (log: $log)"
  "$@" >> "$log" 2>&1 || { echo "failed while $what; the last lines of $log:"; tail -n 20 "$log"; exit 1; }
}
stage "installing what is missing" bash "$root/scripts/install-deps.sh"
stage "configuring" cmake -S "$root" --preset release
stage "building parvex-cli" cmake --build "$root/build-release" --target parvex-cli
echo "sieving twins k <= 1,000,001, n 1000..1099 to p = 1e9 -> twin.txt"
"$root/build-release/cli/parvex-cli" --new --type twin --kmax 1000001 --nmin 1000 --nmax 1099 \
  --end-p 1e9 --threads 2 --output twin.txt --overwrite "$@"
