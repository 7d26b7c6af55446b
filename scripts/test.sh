#!/usr/bin/env bash
# Configures, builds and runs every test twice: a warnings-as-errors build, and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the arm64 and armhf cross builds with their
# tests under qemu-user; then a short run of each fuzz target (clang).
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

# The ARM builds, cross-compiled and tested under qemu-user, where the cross compilers and qemu are
# installed (.ci/run installs them). Left out under emulation, where it runs about ten times slower:
# the fault campaign's hundred runs (five minutes there), the three transfers of thousands of
# blocks (a minute each), the estimate's forty seeded runs (two and a half minutes), and the
# length of a stall in a stream (a real-time check whose 2 ms of margin an emulated program on a
# loaded machine does not keep). The natively built programs run all of them; cross_flash_test
# flashes the cross-built taburner through the native tasim. A test that fails is tried again, up
# to three times in all: the real-time tests' margins (a reader thread waking within a few
# milliseconds) are for a native program, and an emulated one on a loaded machine misses them now
# and then, where a fault fails every time.
emulated_skip='^(fault_campaign_100|TransferTest\.The51stFailedTryAcrossBlocksStepsTheRateDownOnce|'
emulated_skip+='TransferTest\.AStepDownThatFindsNoRateEndsTheTransfer|LargeImageTest\..*|'
emulated_skip+='PtyLine\.AStallInTheMiddleOfAStreamIsReportedAndAnIdleOneIsNot|'
emulated_skip+='Estimate\.FollowsTheSimulatorsOwnCountOverSeededRuns)$'
for target in arm64:aarch64-linux-gnu:qemu-aarch64 armhf:arm-linux-gnueabihf:qemu-arm; do
  IFS=: read -r arch triplet qemu <<<"$target"
  if ! command -v "$triplet-g++" >/dev/null || ! command -v "$qemu" >/dev/null; then
    echo "The $arch build skipped: no $triplet-g++ or no $qemu (.ci/run installs them)."
    continue
  fi
  dir=build-$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/"$triplet".cmake -DTABURNER_WERROR=ON -DTABURNER_TESTS=ON \
    -DTABURNER_BENCH=OFF -DTABURNER_NATIVE_BUILD="$PWD/build"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 -E "$emulated_skip" --repeat until-pass:3)
done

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
# The Windows build, its tests under wine, whole flashes of taburner.exe against tasim (from the
# build above), and the zip.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; } &&
   [ -f /usr/src/googletest/CMakeLists.txt ]; then
  scripts/windows.sh build
else
  echo "Windows build skipped: no mingw-w64, wine64 or googletest sources (.ci/run installs them)."
fi
# The page: taburner and taburner-sim as WebAssembly, built with emscripten into build-web/page/
# (CI=true: emscripten must be there), then its tests in headless chromium: the serial stand-in's
# contract, and the page on the simulated TA and through the stand-in to tasim.
if command -v emcmake >/dev/null && command -v node >/dev/null; then
  scripts/web.sh
elif [ "${CI:-}" = true ]; then
  echo "The page: no emscripten or node (.ci/run installs them)" >&2
  exit 1
else
  echo "The page skipped: no emscripten or node (.ci/run installs them)."
fi
tests/web/run.sh build build-web
echo "All tests passed."
