#!/usr/bin/env bash
# Builds the suite with ThreadSanitizer in its own folder and runs every test
# once under it (the usual test build keeps ASan and UBSan, which cannot be
# combined with TSan). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=${BUILD_DIR:-build/tsan}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBO_SANITIZE=thread -DNIMBO_TESTS=ON
cmake --build "$build" -j "$jobs"

supp=$PWD/scripts/tsan.supp
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$supp}
# TSan's shadow layout needs the lower ASLR entropy of older kernels; without
# it every test dies at start-up with "unexpected memory mapping".
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ] && command -v setarch >/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 "$@"
