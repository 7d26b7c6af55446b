#!/usr/bin/env bash
# Configures, builds and runs every test. First the native build (warnings as errors, with the
# benchmarks), which the others take tasim, mkimage and the sample image from; then, side by side,
# the stages: the native build's tests, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the arm64 and armhf cross builds with their tests under qemu-user,
# a short run of each fuzz target (clang), the Windows build with its tests under wine, and the
# page's tests in headless chromium.
#
# Each stage writes its output to build-logs/STAGE.log and prints its wall time when it ends; a
# failed stage's log (its end) is shown after all have ended, and the run fails if any stage did.
# The native build has all JOBS; the stages then share them, each building and testing with twice
# its part of JOBS (at least 2), as a stage waits on its emulator, its links and its tests' real
# time about half the time. Tests on the wall clock (label wall_clock) run after the rest of their
# stage, and, but under an emulator, one stage at a time (build-logs/wall_clock.lock).
#
# A stage whose tools are missing is skipped with a line that says so; under CI=true (.ci/run sets
# it) that fails the run instead.
#
#   JOBS=n scripts/test.sh [STAGE...]   stages: native asan arm64 armhf fuzz windows web (default all;
#                                       every stage but native needs the native build)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}  # JOBS=n caps the build and test jobs on a shared machine
logs=$PWD/build-logs
mkdir -p "$logs"
export TABURNER_WALL_CLOCK_LOCK=$logs/wall_clock.lock
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native asan arm64 armhf fuzz windows web)

# tests DIR [SKIP_LABEL [CTEST_ARGUMENT...]]: the tests of the build in DIR but those labelled
# SKIP_LABEL, those on the wall clock last, under the lock that keeps them to one stage at a time.
# (ctest takes one -LE, the last: the labels left out are one expression.) Under an emulator
# (SKIP_LABEL not_emulated) they go without the lock: they take minutes there, each failed one is
# tried again, and their margins are an emulated program's anyway. Elsewhere a wall-clock test
# that fails is tried once more: its margins hold where the program gets the processor in time, which
# a machine running the other stages beside it does not always give, and a fault fails both tries.
tests() {
  local dir=$1 skip=${2:-} lock=(flock "$TABURNER_WALL_CLOCK_LOCK") again=(--repeat until-pass:2)
  shift $(($# < 2 ? $# : 2))
  [ "$skip" != not_emulated ] || lock=()
  [[ " $* " != *" --repeat "* ]] || again=()
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 \
     -LE "wall_clock${skip:+|$skip}" "$@")
  (cd "$dir" && "${lock[@]}" ctest --output-on-failure --timeout 600 \
     -L wall_clock ${skip:+-LE "$skip"} "${again[@]}" "$@")
}

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DTABURNER_WERROR=ON "$@"
  cmake --build "$dir" -j"$jobs"
}

# missing WHAT: a stage cannot run for want of WHAT: skipped, or under CI=true failed.
missing() {
  if [ "${CI:-}" = true ]; then
    echo "missing $* (.ci/run installs it): under CI=true that fails the stage"
    return 1
  fi
  echo "skipped: no $* (.ci/run installs it)"
  return 0
}

stage_native() {
  tests build
}

stage_asan() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build build-asan -DTABURNER_TESTS=ON -DTABURNER_SANITIZE=ON -DTABURNER_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 tests build-asan
}

# The ARM builds, cross-compiled and tested under qemu-user. Under emulation, where a program runs
# about ten times slower, the tests labelled not_emulated are left out (the fault campaign's
# hundred runs, the transfers of thousands of blocks, the estimate's seeded runs, the length of a
# stall in a stream); the natively built programs run them, and cross_flash_test flashes the
# cross-built taburner through the native tasim. A test that fails is tried again, up to three
# times in all: the real-time tests' margins (a reader thread waking within a few milliseconds) are
# for a native program, and an emulated one on a loaded machine misses them now and then, where a
# fault fails every time.
stage_cross() {
  local triplet=$1 qemu=$2 dir=$3
  if ! command -v "$triplet-g++" >/dev/null || ! command -v "$qemu" >/dev/null; then
    missing "$triplet-g++ or $qemu"
    return
  fi
  build "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/"$triplet".cmake -DTABURNER_TESTS=ON -DTABURNER_BENCH=OFF \
    -DTABURNER_NATIVE_BUILD="$PWD/build"
  tests "$dir" not_emulated --repeat until-pass:3
}
stage_arm64() { stage_cross aarch64-linux-gnu qemu-aarch64 build-arm64; }
stage_armhf() { stage_cross arm-linux-gnueabihf qemu-arm build-armhf; }

# The fuzz targets, a few seconds each from their seed corpus, where clang can link libFuzzer.
stage_fuzz() {
  if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    missing "clang++ that links libFuzzer (clang and libclang-rt-dev)"
    return
  fi
  CXX=clang++ cmake -S . -B build-fuzz -DTABURNER_FUZZ=ON -DTABURNER_WERROR=ON -DTABURNER_TESTS=OFF \
    -DTABURNER_BENCH=OFF
  cmake --build build-fuzz --target fuzzers -j"$jobs"
  (cd build-fuzz && ctest --output-on-failure -j"$jobs")
}

# The Windows build, its tests under wine, whole flashes of taburner.exe against the native tasim,
# and the zip.
stage_windows() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
     ! { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; } ||
     [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    missing "mingw-w64, wine64 or googletest sources"
    return
  fi
  JOBS=$jobs scripts/windows.sh build
}

# The page: taburner and taburner-sim as WebAssembly, built with emscripten into build-web/page/,
# then its tests in headless chromium: the serial stand-in's contract, and the page on the
# simulated TA and through the stand-in to tasim (tests/web/run.sh skips, or fails under CI=true,
# without its tools).
stage_web() {
  if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
    missing "emscripten or node"
    return
  fi
  JOBS=$jobs scripts/web.sh
  tests/web/run.sh build build-web
}

# run_stage NAME: runs stage NAME into its log and prints how it ended and its wall time.
run_stage() {
  local name=$1 start status=0
  start=$(date +%s)
  # Started as a job of its own, so that the stage stops at its first failed command (a subshell
  # on the left of || would run on past one).
  ("stage_$name") >"$logs/$name.log" 2>&1 &
  wait $! || status=$?
  local took=$(($(date +%s) - start))
  if [ "$status" -eq 0 ]; then
    if grep -q '^skipped: ' "$logs/$name.log"; then
      echo "stage $name: $(grep -m1 '^skipped: ' "$logs/$name.log") ($took s)"
    else
      echo "stage $name: passed in $took s"
    fi
  else
    echo "stage $name: FAILED (exit status $status) after $took s, log in build-logs/$name.log"
  fi
  return "$status"
}

for name in "${stages[@]}"; do
  declare -F "stage_$name" >/dev/null || { echo "no stage $name (stages: native asan arm64 armhf fuzz windows web)" >&2; exit 2; }
done

start=$(date +%s)
share=$(((2 * jobs + ${#stages[@]} - 1) / ${#stages[@]}))
((share <= jobs)) || share=$jobs
((share >= 2)) || share=2
echo "== the native build ($jobs jobs), then the stages side by side ($share jobs each)"
native_start=$(date +%s)
if ! build build -DTABURNER_TESTS=ON -DTABURNER_BENCH=ON >"$logs/native-build.log" 2>&1; then
  echo "the native build FAILED after $(($(date +%s) - native_start)) s:"
  tail -n 100 "$logs/native-build.log"
  exit 1
fi
echo "the native build: done in $(($(date +%s) - native_start)) s"

pids=() names=()
jobs=$share
for name in "${stages[@]}"; do
  run_stage "$name" &
  pids+=($!) names+=("$name")
done
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
for name in "${failed[@]}"; do
  echo
  echo "== build-logs/$name.log (its last 150 lines)"
  tail -n 150 "$logs/$name.log"
done
echo
echo "all stages: $(($(date +%s) - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
