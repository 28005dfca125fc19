#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (not part of the tests).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# The download and upload benchmarks' server, needed by no build or test.
if ! [ -x /usr/sbin/nginx ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nginx-light
fi

build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBO_BENCH=ON -DNIMBO_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
