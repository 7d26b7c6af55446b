#!/usr/bin/env bash
# The Windows build: taburner.exe and taburner-sim.exe cross-compiled with mingw-w64, their tests
# run under wine64, whole flashes of taburner.exe under wine against tasim, and the zip.
#
# usage: scripts/windows.sh [LINUX_BUILD]   (LINUX_BUILD: a build of this tree with tasim and
#                                            mkimage in it, default build)
# Needs g++-mingw-w64-x86-64, wine64 and googletest (Debian's sources of it); .ci/run installs them.
# Everything it makes stays in build-windows/: a wine prefix of its own (made once, about ten
# seconds), the build (GoogleTest's sources built in it with the same compiler) and the zip.
#
# All of it runs where this machine's serial ports cannot be seen (scripts/hide_serial_ports.sh, as
# root): wine would give each /dev/ttyS* a COM name of its own, and /dev/ttyS0 may be the console.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TABURNER_SERIAL_PORTS_HIDDEN:-}" != 1 ]; then
  exec scripts/hide_serial_ports.sh "$0" "$@"
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
linux_build=${1:-build}
out=build-windows
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
wine=$PWD/scripts/wine/wine64
wineserver=$PWD/scripts/wine/wineserver
mkdir -p "$out"

# A wine prefix of its own. COM1 to COM4 are left unmapped as well, so that no test could open a
# port of this machine even where wine saw one; the tests map the names they use to their own
# pseudo-terminals.
export WINEPREFIX=$PWD/$out/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  for n in 1 2 3 4; do
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "" /f >/dev/null 2>&1
  done
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w
fi

# Before the first test: no device of the prefix leads to a serial port of this machine. A prefix
# made before the ports were hidden may keep such a link from then: it is removed, and wine, which
# sees no port now, makes none again.
serial_links() {
  local link
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$link" ] || continue
    case $(readlink "$link") in /dev/ttyS* | /dev/ttyUSB* | /dev/ttyACM*) echo "$link -> $(readlink "$link")" ;; esac
  done
}
if [ -n "$(serial_links)" ]; then
  echo "windows: removing the prefix's links to this machine's ports: $(serial_links | tr '\n' ' ')"
  serial_links | sed 's/ -> .*//' | xargs rm -f
fi
"$wine" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >/dev/null 2>&1 || true
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w
if [ -n "$(serial_links)" ]; then
  echo "windows: the wine prefix leads to a serial port of this machine: $(serial_links | tr '\n' ' ')" >&2
  exit 1
fi

cmake -S . -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTABURNER_WERROR=ON -DTABURNER_TESTS=ON -DTABURNER_BENCH=OFF \
  -DTABURNER_TASIM="$PWD/$linux_build/sim/tasim" -DTABURNER_MKIMAGE="$PWD/$linux_build/tools/mkimage"
cmake --build "$out/build" -j"$jobs"
# The tests on the wall clock after the others, under the lock that scripts/test.sh shares between
# its stages.
lock=${TABURNER_WALL_CLOCK_LOCK:-$PWD/$out/wall_clock.lock}
(cd "$out/build" && ctest --output-on-failure -j"$jobs" --timeout 600 -LE wall_clock)
(cd "$out/build" && flock "$lock" ctest --output-on-failure --timeout 600 -L wall_clock)
(cd "$out/build" && cpack -G ZIP >/dev/null && ls -l ./*.zip)
"$wineserver" -k >/dev/null 2>&1 || true
echo "Windows build tested."
