#!/usr/bin/env bash
# Builds the page: taburner and taburner-sim as WebAssembly with emscripten, the page's own files
# and the sample image, into build-web/page/, a folder that any static web server serves as it is.
# The emscripten build has a folder of its own (build-web/); the native build never sees emscripten.
#   scripts/web.sh            build the page
#   scripts/web.sh serve      build it, then serve it at http://127.0.0.1:8000/ (PORT=n for another)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
  echo "web: needs emscripten and node (apt install emscripten nodejs)" >&2
  exit 1
fi
# Debian's emcc finds its JavaScript parser (node-acorn) only there when node is not Debian's own.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# The sample image is written by the WebAssembly mkimage under this node (emcmake's default adds an
# option that today's node refuses).
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DTABURNER_WERROR=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" >/dev/null
cmake --build build-web -j"$jobs" --target page
echo "web: the page is in build-web/page/ ($(cd build-web/page && ls | tr '\n' ' '))" >&2
if [ "${1:-}" = serve ]; then
  port=${PORT:-8000}
  echo "web: serving it at http://127.0.0.1:$port/ (Ctrl-C ends it)" >&2
  cd build-web/page && exec python3 -m http.server "$port" --bind 127.0.0.1
fi
