#!/usr/bin/env bash
# Fuzzes the readers of candidate text files and Multi-Math sets with
# libFuzzer under ASan and UBSan: the resume readers (range scan, bitmap load,
# reference load, and the write-back round trip), the text combine and the
# Multi-Math merge, one target after the other.
# Usage: scripts/fuzz-store.sh [seconds per target, default 20] [target...]
# Targets: fuzz_candidate_file fuzz_text_combine fuzz_bitmap_merge (all when
# none is named). Builds through CMake's fuzz preset into build-fuzz/, seeds
# each target's corpus, and exits non-zero when a fuzzer finds a crash (the input is kept in
# build-fuzz/artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
shift || true
out=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$out/artifacts"

known=(fuzz_candidate_file fuzz_text_combine fuzz_bitmap_merge)
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then targets=("${known[@]}"); fi
for name in "${targets[@]}"; do
  [[ " ${known[*]} " == *" $name "* ]] || { echo "unknown fuzz target $name" >&2; exit 2; }
done

# The targets and the engine libraries they link come from CMake's fuzz preset
# (clang, instrumented for libFuzzer, ASan and UBSan); -B keeps FUZZ_BUILD_DIR
# working. Ninja rebuilds only what changed.
cmake --preset fuzz -B "$out" > "$out/configure.log" || { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

# Seeds: the golden candidate files and small hand-made cases of each kind.
seed() {
  local name=$1 seeds="$out/seeds/$1"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  case "$name" in
    fuzz_candidate_file)
      for f in tests/data/candidate_files/*; do
        case "$f" in *.py|*Ref) ;; *) cp "$f" "$seeds/" ;; esac
      done
      printf '9:M:0:2:2\n5 20\n7 20\n9 21\n' > "$seeds/small.txt"
      printf 'Multi-Math, x\r\nline\r\n11|3|131|10|10' > "$seeds/mm_small"
      ;;
    fuzz_text_combine)
      printf '9:M:0:2:2\n5 20\n7 20\n9 21\n##11:M:0:2:2\n3 20\n7 20\n5 22\n' > "$seeds/sorted"
      printf '9:T:0:2:3\n9 12\n3 10\n9 12\n##9:T:0:2:3\r\n+5 11 \r\n3 10\r\n' > "$seeds/unsorted"
      for f in tests/data/candidate_files/*; do
        case "$f" in *.py|*Ref|*/mm) ;; *) { cat "$f"; printf '##'; cat "$f"; } > "$seeds/self_$(basename "$f")" ;; esac
      done
      ;;
    fuzz_bitmap_merge)
      # Two sets of K Max 3, n 8..8: three rows of one 8-byte word each.
      local h='Multi-Math, x\nline two\n'
      printf "${h}"'11|3|3|8|8##%s##%s##'"${h}"'13|3|3|8|8##%s##%s' \
        'AAAAAAAABBBBBBBBCCCCCCCC' 'DDDDDDDDEEEEEEEEFFFFFFFF' \
        'aaaaaaaabbbbbbbbcccccccc' 'ddddddddeeeeeeeeffffffff' > "$seeds/small_sets"
      ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for name in "${targets[@]}"; do
  seed "$name"
  mkdir -p "$out/corpus/$name"
  echo "fuzzing $name for ${secs}s"
  "$out/$name" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "$out/seeds/$name"
done
