#!/usr/bin/env bash
# Fuzzes the readers of candidate text files and Multi-Math sets (range scan,
# bitmap load, reference load, and the write-back round trip) with libFuzzer
# under ASan and UBSan. Usage: scripts/fuzz-store.sh [seconds, default 20].
# Builds with clang into build-fuzz/, seeds the corpus from tests/data, and
# exits non-zero when the fuzzer finds a crash (the input is kept in
# build-fuzz/artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
out=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$out/corpus" "$out/artifacts"

sources=(
  tests/store/fuzz_candidate_file.cpp
  store/candidate_file.cpp store/candidate_line.cpp store/multimath_files.cpp
  store/candidate_bitmap.cpp store/text_file.cpp store/safe_file.cpp
  job/sieve_job.cpp job/status.cpp
  platform/status_queue.cpp platform/sys_error.cpp platform/large_buffer.cpp
)
bin="$out/fuzz_candidate_file"
newest=$(ls -t "${sources[@]}" store/*.hpp job/*.hpp platform/*.hpp | head -1)
if [[ ! -x "$bin" || "$newest" -nt "$bin" ]]; then
  echo "building $bin"
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I. -DPARVEX_ENGINE=1 -pthread "${sources[@]}" -o "$bin"
fi

seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
for f in tests/data/candidate_files/*; do
  case "$f" in *.py|*Ref) ;; *) cp "$f" "$seeds/" ;; esac
done
printf '9:M:0:2:2\n5 20\n7 20\n9 21\n' > "$seeds/small.txt"
printf 'Multi-Math, x\r\nline\r\n11|3|131|10|10' > "$seeds/mm_small"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "fuzzing for ${secs}s"
"$bin" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" "$seeds"
