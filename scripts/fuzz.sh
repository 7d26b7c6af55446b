#!/usr/bin/env bash
# Long fuzz runs: builds the libFuzzer targets with clang in build-fuzz/ and runs each for SECONDS
# (default 60), all at once, then prints each target's executions per second and coverage.
# New inputs are kept in build-fuzz/fuzz/corpus-<target>/; a failing input is written to
# build-fuzz/fuzz/crash-* with the invariant it broke in that target's log.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: cmdline_fuzz image_fuzz reply_fuzz link_fuzz at_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(cmdline_fuzz image_fuzz reply_fuzz link_fuzz at_fuzz)

CXX=clang++ cmake -S . -B build-fuzz -DTABURNER_FUZZ=ON -DTABURNER_WERROR=ON -DTABURNER_TESTS=OFF \
  -DTABURNER_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j6

dir=build-fuzz/fuzz
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus-$t"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 ./"$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
     -print_final_stats=1 "corpus-$t" "../../fuzz/corpus/$t" >"$t.log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { status=1; echo "${targets[$i]}: FAILED, see $dir/${targets[$i]}.log"; }
done
printf '%-14s %10s %10s %8s %8s %8s\n' target runs exec/s cov ft corpus
for t in "${targets[@]}"; do
  done_line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$dir/$t.log" | tail -1 || true)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/$t.log" | grep -o '[0-9]*$' || echo -)
  eps=$(grep -o 'stat::average_exec_per_sec: [0-9]*' "$dir/$t.log" | grep -o '[0-9]*$' || echo -)
  cov=$(grep -o 'cov: [0-9]*' <<<"$done_line" | grep -o '[0-9]*$' || echo -)
  ft=$(grep -o 'ft: [0-9]*' <<<"$done_line" | grep -o '[0-9]*$' || echo -)
  corp=$(grep -o 'corp: [0-9]*' <<<"$done_line" | grep -o '[0-9]*$' || echo -)
  printf '%-14s %10s %10s %8s %8s %8s\n' "$t" "$runs" "$eps" "$cov" "$ft" "$corp"
done
exit $status
