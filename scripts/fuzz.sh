#!/usr/bin/env bash
# Long fuzz runs: builds the libFuzzer targets with clang in build-fuzz/ and runs each for SECONDS
# (default 60), all at once, as the tests of that build (the options of each run, and the test's
# time limit of SECONDS + 120, are in fuzz/CMakeLists.txt); then prints each target's executions,
# executions per second and coverage.
# New inputs are kept in build-fuzz/fuzz/corpus-<target>/; an input that broke an invariant is
# written to build-fuzz/crash-* and named, with the invariant, in build-fuzz/<target>.log.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: cmdline_fuzz image_fuzz reply_fuzz link_fuzz at_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(cmdline_fuzz image_fuzz reply_fuzz link_fuzz at_fuzz)

CXX=clang++ cmake -S . -B build-fuzz -DTABURNER_FUZZ=ON -DTABURNER_WERROR=ON -DTABURNER_TESTS=OFF \
  -DTABURNER_BENCH=OFF -DFUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz --target fuzzers -j"${JOBS:-6}"

pids=()
for t in "${targets[@]}"; do
  (cd build-fuzz && ctest -R "^$t\$" -V >"$t.log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { status=1; echo "${targets[$i]}: FAILED, see build-fuzz/${targets[$i]}.log"; }
done
printf '%-14s %10s %8s %6s %6s %7s\n' target runs exec/s cov ft corpus
for t in "${targets[@]}"; do
  log=build-fuzz/$t.log
  last=$(grep -E '#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
  field() { grep -o "$1 [0-9]*" <<<"$2" | grep -o '[0-9]*$' || echo -; }
  printf '%-14s %10s %8s %6s %6s %7s\n' "$t" \
    "$(grep -oE 'stat::number_of_executed_units:[[:space:]]*[0-9]+' "$log" | grep -oE '[0-9]+$' || echo -)" \
    "$(grep -oE 'stat::average_exec_per_sec:[[:space:]]*[0-9]+' "$log" | grep -oE '[0-9]+$' || echo -)" \
    "$(field cov: "$last")" "$(field ft: "$last")" "$(field corp: "$last")"
done
exit $status
