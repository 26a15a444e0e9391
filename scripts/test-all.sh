#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in three flavours:
# Release, AddressSanitizer+UBSan and ThreadSanitizer. Exits non-zero on the
# first failing flavour.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_flavour() {
  local name=$1; shift
  echo "=== $name ==="
  cmake -S . -B "build-$name" -G Ninja "$@" > "build-$name.configure.log"
  ninja -C "build-$name" -j "$JOBS"
  (cd "build-$name" && ctest --output-on-failure -j "$JOBS" --timeout 900)
}

run_flavour release -DCMAKE_BUILD_TYPE=Release
echo "=== package ==="
bash scripts/check-package.sh build-release
run_flavour asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEX_SANITIZE=address -DPARVEX_BUILD_BENCH=OFF
# Qt is not built with TSan, so the dialog's tests run in the other two flavours.
run_flavour tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEX_SANITIZE=thread -DPARVEX_BUILD_BENCH=OFF -DPARVEX_BUILD_UI=OFF
if [[ -x scripts/fuzz-store.sh ]]; then
  echo "=== fuzz ==="
  bash scripts/fuzz-store.sh 20
fi
echo "All flavours passed."
