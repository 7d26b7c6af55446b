#!/usr/bin/env bash
# The manual pages of the Windows zip as the Windows build renders them (packaging/windows): written
# for Windows (COM names, Device Manager; none of Linux's device paths, groups, rules or files),
# plain text without overstriking, each line ended CR LF.
#
# usage: windows_manual_test.sh DIR   (DIR holds taburner.txt and taburner-sim.txt)
set -u
dir=$1
status=0
fail() {
  echo "windows_manual_test: $*" >&2
  status=1
}
for page in taburner taburner-sim; do
  file=$dir/$page.txt
  if [ ! -s "$file" ]; then
    fail "$page: no rendered page at $file"
    continue
  fi
  LC_ALL=C grep -q $'\b' "$file" && fail "$page: overstruck characters: $(LC_ALL=C grep -n $'\b' "$file" | head -3)"
  LC_ALL=C grep -q -v $'\r$' "$file" && fail "$page: a line not ended CR LF"
  linux=$(grep -n -i -E '/dev|/sys/|/proc|/etc/|/usr/|/tmp|dialout|udev|sysfs|ModemManager|setserial|termios|SIGINT|SIGTERM|tasim ?\(1\)' "$file")
  [ -z "$linux" ] || fail "$page: Linux's text in the Windows manual:
$linux"
done
grep -q 'Device Manager shows the serial ports under "Ports (COM & LPT)"' "$dir/taburner.txt" ||
  fail "taburner: no word of where Device Manager shows the ports"
grep -q -- '-TTYCOM5 fw.bin' "$dir/taburner.txt" || fail "taburner: the examples name no COM port"
grep -q 'Must specify -COMx or -IOxxx !' "$dir/taburner.txt" || fail "taburner: -IO0's refusal is not told"
exit $status
