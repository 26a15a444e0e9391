#!/usr/bin/env bash
# Measures parvex-mpi with 1 and 2 ranks of one worker each on W3 (twins,
# k 3..1,000,001, n 1000..1099, to p = 10^9) and W5 (plus, k 3..10,001,
# n 1000..1999, resumed at 10^12 and sieved 10^9 further; its input is a
# shallow sieve whose header is moved to 10^12, so the work per prime is a
# real resume's). Prints wall seconds, the speed-up, and rank 0's gathering
# lines. The ranks run at normal priority, so other work on the machine
# takes its usual share rather than more. Usage: scripts/measure-mpi.sh [build dir, default build-release] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
rounds=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mpi() { mpirun --allow-run-as-root --oversubscribe -np "$1" "$build/mpi/parvex-mpi" "${@:2}" --threads 1 --priority normal --log l.log 2>/dev/null; }
"$build/cli/parvex-cli" --new --type plus --kmax 10001 --nmin 1000 --nmax 1999 --end-p 1000 --threads 0 --output w5raw.txt \
  --log l.log > /dev/null
sed '1s/^[0-9]*:/1000000000000:/' w5raw.txt > w5in.txt
declare -A jobs=(
  [W3]="--new --type twin --kmax 1000001 --nmin 1000 --nmax 1099 --end-p 1e9"
  [W5]="--resume --input w5in.txt --end-p 1001000000000"
)
for w in W3 W5; do
  for ((round = 1; round <= rounds; round++)); do
    for np in 1 2; do
      rm -f out.txt
      start=$(date +%s.%N)
      # shellcheck disable=SC2086
      mpi "$np" ${jobs[$w]} --output out.txt > "log.$w.$np"
      end=$(date +%s.%N)
      t[$np]=$(echo "$end - $start" | bc)
      grep -hE "Gathered|the ranks sieved" "log.$w.$np" | sed 's/ [0-9][0-9]\/[0-9][0-9] .*//' | sed "s/^/  $w np$np: /"
    done
    printf '%s round %d: 1 rank %.2f s, 2 ranks %.2f s, speed-up %.2f\n' "$w" "$round" "${t[1]}" "${t[2]}" \
      "$(echo "${t[1]} / ${t[2]}" | bc -l)"
  done
done
