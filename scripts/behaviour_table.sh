#!/usr/bin/env bash
# Runs a table of command lines that covers every outcome, fault and refusal of taburner and the
# simulators, and keeps what each run left: standard output, standard error, exit status, and the
# files of -LOG, -JSON, --log-file and --report. Two builds are compared by running this for each
# and comparing the folders:
#
#   scripts/behaviour_table.sh old-build /tmp/old && scripts/behaviour_table.sh build /tmp/new
#   diff -r /tmp/old /tmp/new && echo same
#
# The runs take place in one fixed folder (paths in messages must repeat), the third argument or
# /tmp/taburner-behaviour-table; two tables run at once need folders of their own.
#
# Every run is on the simulator's virtual clock or a refusal before any device is driven, so the
# results repeat exactly; nothing here opens a serial device.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
find_program() {
  find "$build" -name "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1
}
sim=$(find_program taburner-sim)
tab=$(find_program taburner)
mkimage=$(find_program mkimage)
[ -n "$sim" ] && [ -n "$tab" ] && [ -n "$mkimage" ] || { echo "programs not found in $build" >&2; exit 2; }

rm -rf "$out"
mkdir -p "$out"
work=${3:-/tmp/taburner-behaviour-table}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$mkimage" sample.bin >/dev/null
head -c 5000 sample.bin >small.bin
head -c 10 sample.bin >short.bin
: >empty.bin
mkdir folder.bin

# name | program (sim or tab) | arguments (split on spaces)
cases=(
  "typical|sim|-- -COM2 small.bin"
  "sample|sim|-- -COM2 sample.bin"
  "recover|sim|--recovery -- -COM2 -R small.bin"
  "recovery-without-r|sim|--recovery -- -COM2 small.bin"
  "low-rate|sim|-- -COM2 -B9600 small.bin"
  "rate-300|sim|-- -COM1 -B300 short.bin"
  "force|sim|--no-v120 -- -COM2 -F small.bin"
  "no-v120|sim|--no-v120 -- -COM2 small.bin"
  "z5-no-v120|sim|--z5-no-v120 -- -COM2 small.bin"
  "z5-silent|sim|--z5-silent -- -COM2 small.bin"
  "at-never|sim|--at=never -- -COM2 -LOG small.bin"
  "at-after-dtr|sim|--at=after-dtr -- -COM2 small.bin"
  "echo|sim|--echo -- -COM2 small.bin"
  "no-sf-ok|sim|--no-sf-ok -- -COM2 small.bin"
  "stop-after|sim|--stop-after=2048 -- -COM2 small.bin"
  "stop-then-recover|sim|--stop-after=1024 --then-recover -- -COM2 small.bin"
  "reply-e-t|sim|--reply=E:cmd=T,rate=10 -- -COM2 small.bin"
  "reply-s-d|sim|--reply=S:cmd=D,count=3 -- -COM2 small.bin"
  "reply-u-h|sim|--reply=U:cmd=H,count=2 -- -COM2 small.bin"
  "reply-silence-b|sim|--reply=silence:cmd=B,count=1 -- -COM2 small.bin"
  "reply-wrong-seq-d|sim|--reply=wrong-seq:cmd=D,count=2 -- -COM2 small.bin"
  "reply-short-k|sim|--reply=short:cmd=D,count=1 -- -COM2 small.bin"
  "reply-garbled-r|sim|--reply=garbled:cmd=R -- -COM2 small.bin"
  "reply-silence-r|sim|--reply=silence:cmd=R -- -COM2 small.bin"
  "reply-silence-d|sim|--reply=silence:cmd=D -- -COM2 small.bin"
  "noisy|sim|--seed=3 --error-rate=0.0005 -- -COM2 small.bin"
  "lossy|sim|--seed=5 --loss-rate=0.0005 -- -COM2 small.bin"
  "collision|sim|--seed=7 --error-rate=0.002 -- -COM2 small.bin"
  "clean-rate-5|sim|--clean-rate=5 --over-rate-error=0.05 -- -COM2 small.bin"
  "no-uart|sim|--no-uart -- -COM2 small.bin"
  "io-base|sim|-- -IO2F8 -IRQ3 small.bin"
  "no-image|sim|-- -COM2 missing.bin"
  "empty-image|sim|-- -COM2 empty.bin"
  "short-image|sim|-- -COM2 short.bin"
  "folder-image|sim|-- -COM2 folder.bin"
  "log-file|sim|-- -COM2 -LOGtrace.txt -JSONout.json small.bin"
  "json-fail|sim|--reply=silence:cmd=D -- -COM2 -JSONout.json small.bin"
  "sim-logs|sim|--log --log-file=sim.log --report=report.json -- -COM2 small.bin"
  "sim-bad-option|sim|--bogus -- -COM2 small.bin"
  "sim-bad-rate|sim|--error-rate=2 -- -COM2 small.bin"
  "sim-help|sim|--help"
  "usage|tab|"
  "bad-com|tab|-COM9 small.bin"
  "bad-rate|tab|-COM2 -B1234 small.bin"
  "bad-irq|tab|-COM2 -IRQ99 small.bin"
  "two-paths|tab|-COM2 a.bin b.bin"
  "no-port|tab|small.bin"
  "tty-missing|tab|-TTY/nonexistent/ttyX small.bin"
  "tty-not-tty|tab|-TTY/dev/null small.bin"
  "portio-refused|tab|-COM2 -PORTIO small.bin"
  "list|tab|-LIST"
  "lower-case|tab|-com2 -b9600 -r small.bin"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name program args <<<"$entry"
  read -r -a argv <<<"$args"
  rm -f trace.txt out.json sim.log report.json
  if [ "$program" = sim ]; then bin=$sim; else bin=$tab; fi
  set +e
  timeout 120 "$bin" "${argv[@]}" >"$out/$name.stdout" 2>"$out/$name.stderr"
  echo $? >"$out/$name.status"
  set -e
  for f in trace.txt out.json sim.log report.json; do
    if [ -e "$f" ]; then cp "$f" "$out/$name.$f"; fi
  done
done
echo "${#cases[@]} command lines run; results in $out"
