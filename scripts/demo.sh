#!/usr/bin/env bash
# A whole flash of the sample image into the simulated terminal adapter (TA), as a user would flash
# a real one: taburner-sim takes taburner's own command line. No serial device is opened. The two
# programs it needs are built in build-demo/, without the tests (which need GoogleTest), JOBS
# compile jobs at a time (default: one per processor). Arguments go on taburner's command line.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: the TA is simulated by taburner-sim; no serial device is opened and no real TA is flashed." >&2
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir=build-demo
echo "demo: building taburner-sim and the sample image in $dir/ ($jobs jobs)..." >&2
cmake -S . -B "$dir" -DTABURNER_TESTS=OFF -DTABURNER_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target taburner-sim sample_image >/dev/null
echo "demo: $dir/sim/taburner-sim --report=$dir/report.json -- -COM2 $dir/sample.bin${*:+ $*}" >&2
exec "$dir/sim/taburner-sim" --report="$dir/report.json" -- -COM2 "$dir/sample.bin" "$@"
