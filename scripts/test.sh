#!/usr/bin/env bash
# Configures, builds and runs every test twice: a warnings-as-errors build, and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}  # JOBS=n caps the build and test jobs on a shared machine

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DTABURNER_WERROR=ON -DTABURNER_TESTS=ON "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
}

run build -DTABURNER_BENCH=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan -DTABURNER_SANITIZE=ON -DTABURNER_BENCH=OFF
echo "All tests passed."
