#!/usr/bin/env bash
# Whole flashes of taburner.exe under wine against tasim on a pseudo-terminal, as a Windows user
# runs them: wine maps a COM port to the pseudo-terminal (HKLM\Software\Wine\Ports), and the
# program reaches it through CreateFile and the Win32 communications calls. The typical run, -R
# into a TA in its recovery mode, a TA that stops answering in the middle of the download, the
# refusals, Ctrl-C, -LIST, and the demo flash of taburner-sim.exe.
#
# usage: wine_flash_test.sh TASIM MKIMAGE TABURNER_EXE TABURNER_SIM_EXE WINE64
# with WINEPREFIX naming a prefix made by scripts/windows.sh (COM1 to COM4 left unmapped, so that
# no port of this machine is ever opened; wine gives its own serial ports other names).
set -uo pipefail
source "$(dirname "$0")/checks.sh"
tasim=$1 mkimage=$2 exe=$3 sim_exe=$4 wine=$5
wineserver=${WINESERVER:-$(dirname "$wine")/wineserver}
export WINEDEBUG=-all
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || { echo "WINEPREFIX must name a wine prefix"; exit 1; }

"$mkimage" "$tmp/small.bin" 3000 >/dev/null || fail "mkimage"
"$wineserver" -p >/dev/null 2>&1 </dev/null

# map_port NAME PATH: wine's NAME leads to PATH from the next wine process on (its mount manager
# reads the key when the wine server starts).
# The server is started on its own, with nothing of the test's output: one that a program started
# would write into that program's standard error when it is told to end.
map_port() {
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  "$wineserver" -p >/dev/null 2>&1 </dev/null
}
# At the end COM2 and COM5 lead nowhere again: the pseudo-terminals they were mapped to are gone,
# and a later program's terminal may get the same name.
unmap_ports() {
  for name in COM2 COM5; do
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$name" /t REG_SZ /d "" /f >/dev/null 2>&1
    rm -f "$WINEPREFIX/dosdevices/${name,,}"
  done
  "$wineserver" -k >/dev/null 2>&1
}
trap 'unmap_ports; rm -rf "$tmp"' EXIT

# Windows writes a line end as CR LF: the output is read back with each CR LF as the LF printed.
unix_text() { sed 's/\r$//'; }

# start_tasim OPTIONS...: tasim serves a pseudo-terminal; its path is mapped to COM2 and COM5.
# start_tasim_image IMAGE OPTIONS...: the same with the image IMAGE in the TA.
start_tasim() { start_tasim_image "$tmp/small.bin" "$@"; }
start_tasim_image() {
  local image=$1; shift
  rm -f "$tmp/report.json" "$tmp/tasim.out"
  "$tasim" --image "$image" --timeout 300 --report "$tmp/report.json" "$@" > "$tmp/tasim.out" 2> "$tmp/tasim.err" &
  tasim_pid=$!
  local pty=
  for _ in $(seq 100); do
    pty=$(head -1 "$tmp/tasim.out" 2>/dev/null)
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [[ $pty == /dev/pts/* ]] || { fail "tasim printed no terminal: $pty"; return 1; }
  map_port COM2 "$pty"
  map_port COM5 "$pty"
}

# end_tasim: tasim's exit status, after the program let go of the terminal.
end_tasim() {
  wait "$tasim_pid"
}

# run NAME ARGS...: taburner.exe with ARGS; its output in $tmp/NAME.out and .err, its status in rc.
run() {
  local name=$1; shift
  "$wine" "$exe" "$@" > "$tmp/$name.raw" 2> "$tmp/$name.rawerr"
  rc=$?
  unix_text < "$tmp/$name.raw" > "$tmp/$name.out"
  unix_text < "$tmp/$name.rawerr" > "$tmp/$name.err"
}

# expect_out NAME TEXT: the output is TEXT exactly, with the rate search's one line (whose rates
# depend on how the line fares in real time) matched by its form.
expect_out() {
  local got
  got=$(sed -E 's/^(Testing COM port at [0-9]+ baud\.\.\.\.\r)+COM port set to [0-9]+ baud\. +$/<rate search>/' "$tmp/$1.out")
  [ "$got" = "$2" ] || fail "$1: the output differs from what was expected:
$(diff <(echo "$2") <(echo "$got"))"
}

stages='Opening COM port....
Establishing communications with TA....
Checking firmware revision level and product codes....
Entering FLASH download mode....
Profiling communications channel performance....
<rate search>

Sending ROM image to TA....
'
sent=$'\nSending ROM image, 034 % complete....\rSending ROM image, 068 % complete....\rSending ROM image, 100 % complete....\r\n\nROM image successfully sent.\n\nRebooting TA....\nFINISHED!'

# The typical run, with the port named by its COM number: -COM2.
if start_tasim; then
  run typical -COM2 "-JSON$tmp/typical.json" "$tmp/small.bin"
  [ "$rc" = 0 ] || fail "typical: exit status $rc"
  expect_out typical "$stages$sent"
  grep -q '"flash_matches_image": true' "$tmp/report.json" || fail "typical: the TA's flash does not hold the image"
  grep -q '"ended": "reboot"' "$tmp/report.json" || fail "typical: the TA was not rebooted"
  grep -q '^taburner: 3000 image bytes sent in ' "$tmp/typical.err" || fail "typical: no closing summary: $(cat "$tmp/typical.err")"
  grep -q '"exit_status": 0' "$tmp/typical.json" || fail "typical: the JSON file lacks the exit status"
  grep -q '"last_message": "FINISHED!"' "$tmp/typical.json" || fail "typical: the JSON file lacks the last message"
  end_tasim || fail "typical: tasim did not end well: $(cat "$tmp/tasim.err")"
fi

# -R into a TA in its recovery mode, on a port named as Windows names it, with the line traced.
if start_tasim --recovery; then
  run recovery -TTYCOM5 -R "-LOG$tmp/trace.log" "$tmp/small.bin"
  [ "$rc" = 0 ] || fail "-R: exit status $rc"
  expect_out recovery "Opening COM port....
Profiling communications channel performance....
<rate search>

Sending ROM image to TA....
$sent"
  grep -q '"flash_matches_image": true' "$tmp/report.json" || fail "-R: the TA's flash does not hold the image"
  grep -q 'port COM5 (\\\\.\\COM5)' "$tmp/trace.log" || fail "-R: the trace does not say which port: $(head -3 "$tmp/trace.log")"
  grep -q 'PC>TA frame' "$tmp/trace.log" || fail "-R: the trace shows no frame"
  end_tasim || fail "-R: tasim did not end well: $(cat "$tmp/tasim.err")"
fi

# A TA that stops answering after the block at 1024: the program's recovery sends the reset
# break, finds no TA at 300 bit/s either, and gives up. The TA would wait for more: it is ended.
if start_tasim --stop-after=1024; then
  run stops -COM2 "-LOG$tmp/stops.log" "$tmp/small.bin"
  [ "$rc" = 1 ] || fail "stop mid-download: exit status $rc"
  expect_out stops "$stages"$'\nSending ROM image, 034 % complete....\rSending ROM image, 068 % complete....\rSending ROM image, 100 % complete....\rUnable to establish communications while in FLASH download mode!\n\n\n\nUnable to Re-establish communications with TA!\n****DOWNLOAD FAILED****'
  grep -q 'final rate 300 bit/s' "$tmp/stops.err" || fail "stop mid-download: the recovery did not go to 300 bit/s: $(cat "$tmp/stops.err")"
  grep -q '1 recovery,' "$tmp/stops.err" || fail "stop mid-download: no recovery counted"
  grep -q 'break' "$tmp/stops.log" || fail "stop mid-download: the trace shows no reset break"
  kill "$tasim_pid" 2>/dev/null
  wait "$tasim_pid" 2>/dev/null
fi

# The TA's line gone in the middle of the download (tasim killed): the device went away, said once,
# and the run ends at once, as on Linux, instead of sitting out the recovery's waits against nothing
# (16 s before the line's clock ran free after a loss).
"$mkimage" "$tmp/big.bin" 20000 >/dev/null || fail "mkimage"
if start_tasim_image "$tmp/big.bin"; then
  "$wine" "$exe" -COM2 -B115200 "$tmp/big.bin" > "$tmp/lost.raw" 2> "$tmp/lost.rawerr" &
  program=$!
  for _ in $(seq 300); do
    grep -q 'Sending ROM image, 0[1-9]' "$tmp/lost.raw" 2>/dev/null && break
    sleep 0.05
  done
  kill -KILL "$tasim_pid"
  cut=$(date +%s%N)
  while kill -0 "$program" 2>/dev/null && [ $((($(date +%s%N) - cut) / 1000000)) -lt 2000 ]; do
    sleep 0.01
  done
  took_ms=$((($(date +%s%N) - cut) / 1000000))
  if kill -0 "$program" 2>/dev/null; then
    fail "device lost: the program still runs 2 s after tasim was killed"
    kill -KILL "$program"
  fi
  wait "$program"
  rc=$?
  wait "$tasim_pid" 2>/dev/null
  [ "$rc" = 1 ] || fail "device lost: exit status $rc, not 1"
  unix_text < "$tmp/lost.rawerr" > "$tmp/lost.err"
  [ "$(grep -c ': the device went away (' "$tmp/lost.err")" = 1 ] ||
    fail "device lost: not said once that the device went away: $(cat "$tmp/lost.err")"
  unix_text < "$tmp/lost.raw" | grep -q 'Unable to establish communications while in FLASH download mode!' ||
    fail "device lost: the download's failure is not printed: $(unix_text < "$tmp/lost.raw")"
  echo "device lost mid-download: taburner.exe ended ${took_ms} ms after tasim was killed"
fi

# Ctrl-C in the middle of a run: as SIGINT on Linux, it ends the run, not the program: the one line
# that says where it stopped, the JSON file with what stood, and the exit status 128 + SIGINT.
# (Wine turns the SIGINT into the console's Ctrl-C event.)
if start_tasim --stop-after=1024; then
  "$wine" "$exe" -COM2 "-JSON$tmp/ctrl_c.json" "$tmp/small.bin" > "$tmp/ctrl_c.raw" 2> "$tmp/ctrl_c.rawerr" &
  program=$!
  sleep 4
  kill -INT "$program"
  for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program" 2>/dev/null; then
    fail "Ctrl-C: the program still runs ten seconds after it"
    kill -KILL "$program"
  fi
  wait "$program"
  rc=$?
  [ "$rc" = 130 ] || fail "Ctrl-C: exit status $rc, not 130"
  unix_text < "$tmp/ctrl_c.rawerr" | grep -q '^taburner: stopped by Ctrl-C ' || fail "Ctrl-C: $(cat "$tmp/ctrl_c.rawerr")"
  grep -q '"stopped_by": "Ctrl-C"' "$tmp/ctrl_c.json" || fail "Ctrl-C: the JSON file: $(cat "$tmp/ctrl_c.json")"
  kill "$tasim_pid" 2>/dev/null
  wait "$tasim_pid" 2>/dev/null
fi

# The refusals: each a line on standard error beginning "taburner: ", and the specified output.
run missing -TTYCOM250 "$tmp/small.bin"
[ "$rc" = 1 ] || fail "missing port: exit status $rc"
expect_out missing $'Opening COM port....\nNo UART present at COM250!'
[ "$(head -1 "$tmp/missing.err")" = "taburner: COM250: there is no such port" ] || fail "missing port: $(cat "$tmp/missing.err")"
grep -q '^taburner: .*Ports (COM & LPT)' "$tmp/missing.err" || fail "missing port: no advice"
grep -q '^taburner:   COM5: -TTYCOM5' "$tmp/missing.err" || fail "missing port: the ports there are are not listed: $(cat "$tmp/missing.err")"

run not_serial -TTYNUL "$tmp/small.bin"
[ "$rc" = 1 ] || fail "not a serial port: exit status $rc"
[ "$(head -1 "$tmp/not_serial.err")" = "taburner: NUL is not a serial port" ] || fail "not a serial port: $(cat "$tmp/not_serial.err")"

run io -IO2E8 "$tmp/small.bin"
[ "$rc" = 2 ] || fail "-IO: exit status $rc"
[ -s "$tmp/io.out" ] && fail "-IO: printed $(cat "$tmp/io.out")"
grep -q '^taburner: -IO2E8: Windows gives no program the I/O address of a port: name it with -COMx' "$tmp/io.err" ||
  fail "-IO: $(cat "$tmp/io.err")"

# -IO0 names no port, on Windows as on Linux: the specified refusal, and nothing on standard error.
run io0 -IO0 "$tmp/small.bin"
[ "$rc" = 2 ] || fail "-IO0: exit status $rc"
[ "$(cat "$tmp/io0.out")" = 'Must specify -COMx or -IOxxx !' ] || fail "-IO0: printed $(cat "$tmp/io0.out")"
grep -q 'I/O address' "$tmp/io0.err" && fail "-IO0: refused as an address: $(cat "$tmp/io0.err")"

# A folder given as the image is said to be one, also named with a separator at its end (which the
# C library's stat refuses).
mkdir "$tmp/folder"
for name in "$tmp/folder" "Z:${tmp//\//\\}\\folder\\"; do
  run folder -INFO "$name"
  [ "$rc" = 1 ] || fail "a folder as the image ($name): exit status $rc"
  [ "$(cat "$tmp/folder.err")" = "taburner: $name is a folder, not a ROM image file" ] ||
    fail "a folder as the image ($name): $(cat "$tmp/folder.err")"
done

run portio -COM2 -PORTIO "$tmp/small.bin"
[ "$rc" = 1 ] || fail "-PORTIO: exit status $rc"
expect_out portio $'Opening COM port....\nNo UART present at COM2!'
[ "$(cat "$tmp/portio.err")" = "taburner: COM2 (I/O 0x2F8): Windows gives no program direct port I/O: leave out -PORTIO, and the port is used through its Windows driver" ] ||
  fail "-PORTIO: $(cat "$tmp/portio.err")"

run list -LIST
[ "$rc" = 0 ] || fail "-LIST: exit status $rc"
grep -q '^COM2: -COM2, device ' "$tmp/list.out" || fail "-LIST: COM2 missing: $(cat "$tmp/list.out")"
grep -q '^COM5: -TTYCOM5, device ' "$tmp/list.out" || fail "-LIST: COM5 missing: $(cat "$tmp/list.out")"

# The demo flash, on the simulated TA.
"$wine" "$sim_exe" -COM2 "$tmp/small.bin" > "$tmp/demo.raw" 2> "$tmp/demo.err"
rc=$?
[ "$rc" = 0 ] || fail "taburner-sim.exe: exit status $rc: $(cat "$tmp/demo.err")"
unix_text < "$tmp/demo.raw" | grep -q '^FINISHED!$' || fail "taburner-sim.exe: no FINISHED!"
grep -q 'flash holds the image' "$tmp/demo.err" || fail "taburner-sim.exe: $(cat "$tmp/demo.err")"
grep -q 'left open' "$tmp/demo.err" && fail "taburner-sim.exe: the image file was left open"

# The outputs on Windows, through taburner-sim.exe (the program's own output code): a read-only file
# (the read-only attribute), two outputs on one file by name and by a hard link (volume and file
# index) are refused before the TA is touched; a JSON file there already is replaced whole
# (MoveFileEx), with no temporary file left beside it.
mkdir "$tmp/outs"
printf 'kept\n' > "$tmp/outs/read-only.json"
chmod 0444 "$tmp/outs/read-only.json"
printf 'kept\n' > "$tmp/outs/hard.log"
ln "$tmp/outs/hard.log" "$tmp/outs/hard-too.json"
printf 'old\n' > "$tmp/outs/run.json"
own=': each output needs a file of its own'
while IFS='|' read -r name args want_rc want_err; do
  read -r -a argv <<<"$args"
  "$wine" "$sim_exe" "${argv[@]}" "$tmp/small.bin" > "$tmp/outs.raw" 2> "$tmp/outs.rawerr"
  rc=$?
  err=$(unix_text < "$tmp/outs.rawerr")
  [ "$rc" = "$want_rc" ] || fail "outputs, $name: exit status $rc, not $want_rc: $err"
  [ "$want_rc" != 2 ] || [ "$err" = "$want_err" ] || fail "outputs, $name: standard error
$err
and not
$want_err"
  [ "$want_rc" != 2 ] || [ ! -s "$tmp/outs.raw" ] || fail "outputs, $name: the port was opened: $(cat "$tmp/outs.raw")"
done <<EOF_CASES
a read-only JSON file|-COM2 -JSON$tmp/outs/read-only.json|2|taburner: cannot write the JSON file $tmp/outs/read-only.json: Permission denied
the trace and the JSON on one file|-COM2 -LOG$tmp/outs/one.out -JSON$tmp/outs/one.out|2|taburner: the JSON file $tmp/outs/one.out is the trace file $tmp/outs/one.out$own
two names of one file|-COM2 -LOG$tmp/outs/hard.log -JSON$tmp/outs/hard-too.json|2|taburner: the JSON file $tmp/outs/hard-too.json is the trace file $tmp/outs/hard.log$own
a JSON file replaced|-COM2 -JSON$tmp/outs/run.json|0|
EOF_CASES
[ "$(cat "$tmp/outs/read-only.json")" = kept ] || fail "outputs: the read-only file was changed"
[ "$(cat "$tmp/outs/hard.log")" = kept ] || fail "outputs: the linked file was changed"
[ ! -e "$tmp/outs/one.out" ] || fail "outputs: one.out was made"
grep -q '^{"exit_status": 0, ' "$tmp/outs/run.json" || fail "outputs: the JSON file was not replaced: $(cat "$tmp/outs/run.json")"
leftover=$(find "$tmp/outs" -name '.*')
[ -z "$leftover" ] || fail "outputs: a temporary file was left: $leftover"

finish "taburner.exe under wine against tasim"
