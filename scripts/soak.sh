#!/usr/bin/env bash
# The kill/restart soak: builds the sanitized test build (as scripts/test.sh
# does) and runs the session once, then KILLS kills of the client process in
# the middle of transfers. The last line is the summary; the exit status is 0
# only when nothing was lost, duplicated or left behind.
#
#   scripts/soak.sh KILLS [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/soak.sh KILLS [SEED]" >&2
  exit 2
fi

build=${BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBO_SANITIZE=ON -DNIMBO_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target nimbo_e2e_soak nimbo_e2e_driver NimboLogic kframe kdm

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/bin/nimbo_e2e_soak" "$@"
