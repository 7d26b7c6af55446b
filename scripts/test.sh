#!/usr/bin/env bash
# Configures, builds and runs every test twice: a warnings-as-errors build, and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer; then a short run of each fuzz target (clang).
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

# The fuzz targets, a few seconds each from their seed corpus, where clang can link libFuzzer.
if echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
   clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  CXX=clang++ cmake -S . -B build-fuzz -DTABURNER_FUZZ=ON -DTABURNER_WERROR=ON -DTABURNER_TESTS=OFF \
    -DTABURNER_BENCH=OFF
  cmake --build build-fuzz --target fuzzers -j"$jobs"
  (cd build-fuzz && ctest --output-on-failure -j"$jobs")
else
  echo "Fuzz targets skipped: no clang++ that links libFuzzer (.ci/run installs clang and libclang-rt-dev)."
fi
echo "All tests passed."
