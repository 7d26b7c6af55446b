#!/usr/bin/env bash
# The page's tests in Debian's headless chromium, driven by puppeteer-core (tests/web/package.json,
# installed with `npm ci`, never with a browser of its own): the serial stand-in's contract on a
# fixture page, and the page of build-web/page/ (scripts/web.sh builds it) on the simulated TA and
# through the stand-in to tasim on a pseudo-terminal. Needs a native build with tasim, mkimage and
# the sample image.
#   tests/web/run.sh [NATIVE_BUILD [WEB_BUILD]]   (default build and build-web)
# Without node, npm, python3 or chromium it says so and skips, unless CI=true, where that fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=$(realpath "${1:-build}")
web=$(realpath -m "${2:-build-web}")
missing=()
for tool in node npm python3; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || missing+=(chromium)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "web tests: missing ${missing[*]} (.ci/run installs them)" >&2
    exit 1
  fi
  echo "The web tests skipped: no ${missing[*]} (.ci/run installs them)."
  exit 0
fi
for f in sim/tasim tools/mkimage sample.bin; do
  [ -e "$native/$f" ] || { echo "web tests: $native/$f is missing: build the native programs first" >&2; exit 1; }
done
# npm ci where nothing is installed yet or the lock file changed since (npm keeps its own copy).
if [ ! -d tests/web/node_modules/puppeteer-core ] ||
   [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
  (cd tests/web && npm ci --ignore-scripts --no-audit --no-fund)
fi
export TABURNER_BUILD=$native TABURNER_WEB_BUILD=$web
cd tests/web
# The flashes run on the wall clock: under scripts/test.sh they take their turn with the other
# stages' tests on it (TABURNER_WALL_CLOCK_LOCK).
lock=()
[ -n "${TABURNER_WALL_CLOCK_LOCK:-}" ] && lock=(flock "$TABURNER_WALL_CLOCK_LOCK")
# Each test ends within four minutes, whatever hangs (a flash takes well under one).
exec "${lock[@]}" node --test --test-timeout=240000 --test-reporter=tap ./*.test.js
