#!/usr/bin/env bash
# The Windows build: taburner.exe and taburner-sim.exe cross-compiled with mingw-w64, their tests
# run under wine64, whole flashes of taburner.exe under wine against tasim, and the zip.
#
# usage: scripts/windows.sh [LINUX_BUILD]   (LINUX_BUILD: a build of this tree with tasim and
#                                            mkimage in it, default build)
# Needs g++-mingw-w64-x86-64, wine64 and googletest (Debian's sources of it); .ci/run installs them.
# Everything it makes stays in build-windows/: a wine prefix of its own (made once, about ten
# seconds), the build (GoogleTest's sources built in it with the same compiler) and the zip.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
linux_build=${1:-build}
out=build-windows
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$wine")/wineserver
mkdir -p "$out"

# A wine prefix of its own. COM1 to COM4 are left unmapped, so that no test ever opens a port of
# this machine (wine would give /dev/ttyS0, here the console, the name COM1); the tests map the
# names they use to their own pseudo-terminals.
export WINEPREFIX=$PWD/$out/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  for n in 1 2 3 4; do
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "" /f >/dev/null 2>&1
  done
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w
fi

cmake -S . -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTABURNER_WERROR=ON -DTABURNER_TESTS=ON -DTABURNER_BENCH=OFF \
  -DTABURNER_TASIM="$PWD/$linux_build/sim/tasim" -DTABURNER_MKIMAGE="$PWD/$linux_build/tools/mkimage"
cmake --build "$out/build" -j"$jobs"
(cd "$out/build" && ctest --output-on-failure -j"$jobs" --timeout 600)
(cd "$out/build" && cpack -G ZIP >/dev/null && ls -l ./*.zip)
"$wineserver" -k >/dev/null 2>&1 || true
echo "Windows build tested."
