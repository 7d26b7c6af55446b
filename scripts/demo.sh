#!/usr/bin/env bash
# Builds the programs and flashes the sample image into the simulated terminal adapter, as a user
# would flash a real one: taburner-sim takes taburner's own command line.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target taburner-sim sample_image >/dev/null
exec build/sim/taburner-sim --report build/report.json -- -COM2 build/sample.bin "$@"
