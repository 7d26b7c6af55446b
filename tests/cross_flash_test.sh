#!/usr/bin/env bash
# The programs of a cross build (arm64, armhf), run under its emulator beside a native build: the
# sample image its mkimage writes, the demo flash with its taburner-sim, a whole flash with its
# taburner -TTY against the native tasim on a pseudo-terminal with -LOG and -JSON, and -LIST, each
# held to what the native programs do.
#
#   cross_flash_test.sh CROSS-BUILD NATIVE-BUILD TABURNER TABURNER-SIM TASIM MKIMAGE EMULATOR...
#
# The programs are the cross build's; the native build, of the same tree, has each at the same
# place in its own folder.
set -uo pipefail

cross=$1 native=$2
emulator=("${@:7}")

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "$0")/checks.sh"

# The native build's program at the place of the cross build's one.
native_of() { echo "$native/${1#"$cross"/}"; }
cross_taburner=$3 cross_sim=$4 cross_mkimage=$6
taburner=$(native_of "$3") sim=$(native_of "$4") tasim=$(native_of "$5") mkimage=$(native_of "$6")
for program in "$cross_taburner" "$cross_sim" "$cross_mkimage" "$taburner" "$sim" "$tasim" "$mkimage"; do
  [[ -x $program ]] || { echo "FAIL: $program is not built"; exit 1; }
done

# --- the image: the same bytes from either mkimage ------------------------------------------------
"${emulator[@]}" "$cross_mkimage" "$tmp/cross.bin" 20000 || fail "the cross-built mkimage failed"
"$mkimage" "$tmp/image.bin" 20000 || fail "mkimage failed"
cmp -s "$tmp/cross.bin" "$tmp/image.bin" || fail "the cross-built mkimage writes another image"

# --- the demo flash: on the virtual clock, exactly what the native program prints and reports ------
out=$("${emulator[@]}" "$cross_sim" --report="$tmp/demo.json" -- -COM2 "$native/sample.bin" \
  2>"$tmp/demo.err")
status=$?
[[ $status -eq 0 ]] || fail "the demo flash ended with status $status: $(cat "$tmp/demo.err")"
[[ $(tail -n1 <<<"$out") == "FINISHED!" ]] || fail "the demo flash did not end in FINISHED!: $out"
grep -q '"flash_matches_image": true' "$tmp/demo.json" ||
  fail "after the demo flash the TA's flash does not hold the image: $(cat "$tmp/demo.json")"
expected=$("$sim" --report="$tmp/native-demo.json" -- -COM2 "$native/sample.bin" \
  2>"$tmp/native-demo.err")
[[ $out == "$expected" ]] || fail "the demo flash prints other than the native one: $out"
cmp -s "$tmp/demo.err" "$tmp/native-demo.err" ||
  fail "the demo flash's summary differs from the native one: $(diff "$tmp/native-demo.err" "$tmp/demo.err")"
cmp -s "$tmp/demo.json" "$tmp/native-demo.json" ||
  fail "the demo flash's report differs from the native one: $(diff "$tmp/native-demo.json" "$tmp/demo.json")"

# --- a whole flash through a pseudo-terminal, against the native tasim, traced, with its report ----
"$tasim" --image "$tmp/image.bin" --report "$tmp/tasim.json" --timeout 300 >"$tmp/tasim.out" \
  2>"$tmp/tasim.err" &
tasim=$!
for _ in $(seq 100); do
  [[ -s $tmp/tasim.out ]] && break
  sleep 0.1
done
pty=$(head -n1 "$tmp/tasim.out")
if [[ $pty != /dev/pts/* ]]; then
  fail "tasim printed no terminal: '$pty'"
  kill "$tasim" 2>/dev/null
else
  "${emulator[@]}" "$cross_taburner" "-TTY$pty" "-LOG$tmp/trace.log" "-JSON$tmp/run.json" "$tmp/image.bin" \
    >"$tmp/flash.out" 2>"$tmp/flash.err"
  status=$?
  [[ $status -eq 0 ]] || fail "the flash ended with status $status: $(cat "$tmp/flash.out" "$tmp/flash.err")"
  [[ $(tail -n2 "$tmp/flash.out") == "FINISHED!" ]] || fail "the flash did not end in FINISHED!: $(cat "$tmp/flash.out")"
fi
wait "$tasim"
status=$?
[[ $status -eq 0 ]] || fail "tasim ended with status $status: $(cat "$tmp/tasim.err")"
for member in '"flash_matches_image": true' '"image_bytes": 20000' '"ended": "reboot"'; do
  grep -qF "$member" "$tmp/tasim.json" || fail "tasim's report lacks $member: $(cat "$tmp/tasim.json")"
done
for member in '"exit_status": 0' '"last_message": "FINISHED!"' '"image_bytes_sent": 20000' \
              '"download_started": true'; do
  grep -qF "$member" "$tmp/run.json" 2>/dev/null || fail "the -JSON file lacks $member: $(cat "$tmp/run.json")"
done
# The trace: each of the 20 blocks ('D' frames of 1024 bytes, the last of 544) went out and was
# taken, and the rate went up for the transfer.
blocks=$(grep -cE "PC>TA frame 'D' seq [0-9]+ len [0-9]+ Location 0x[0-9A-F]+ Length [0-9]+ check 0x[0-9A-F]{2} ok" \
  "$tmp/trace.log" 2>/dev/null)
((blocks >= 20)) || fail "the trace holds $blocks 'D' frames, not the image's 20: $(head -n 40 "$tmp/trace.log")"
grep -q "Length 544 check" "$tmp/trace.log" 2>/dev/null || fail "the trace lacks the last, short block"
grep -qE "PC    rate [0-9]+ bit/s" "$tmp/trace.log" 2>/dev/null || fail "the trace shows no rate change"

# --- -LIST: the same serial ports as the native program finds ------------------------------------
list=$("${emulator[@]}" "$cross_taburner" -LIST 2>&1)
status=$?
[[ $status -eq 0 ]] || fail "-LIST ended with status $status: $list"
expected=$("$taburner" -LIST 2>&1)
[[ $list == "$expected" ]] || fail "-LIST prints other than the native program: '$list', natively '$expected'"

finish "$(basename "$cross"): the demo flash, a flash through tasim, -LOG, -JSON and -LIST"
