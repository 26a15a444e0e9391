#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in three flavours:
# Release, AddressSanitizer+UBSan and ThreadSanitizer. Exits non-zero on the
# first failing flavour. The Release flavour also runs parvex-mpi under
# `mpirun --allow-run-as-root --oversubscribe -np 1..3` (Open MPI comes from
# install-deps.sh); the sanitizer flavours leave those out, since Open MPI's
# own uninstrumented libraries draw reports of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Each flavour is a preset of CMakePresets.json, built into build-<name>/.
run_flavour() {
  local name=$1
  echo "=== $name ==="
  cmake --preset "$name" > "build-$name.configure.log"
  cmake --build --preset "$name" -j "$JOBS"
  ctest --preset "$name" -j "$JOBS"
}

echo "=== format and layers ==="
bash scripts/check-format.sh
bash scripts/check-layers.sh
run_flavour release
echo "=== package ==="
bash scripts/check-package.sh build-release
run_flavour asan
# Qt is not built with TSan, so the dialog's tests run in the other two flavours.
run_flavour tsan
if [[ -x scripts/fuzz-store.sh ]]; then
  echo "=== fuzz ==="
  bash scripts/fuzz-store.sh 20
fi
echo "All flavours passed."
