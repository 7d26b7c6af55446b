#!/usr/bin/env bash
# The bash completion of taburner, taburner-sim and tasim, asked as bash asks it: a line typed up to
# the cursor, the replies compared with what the user should be offered. The simulators' options
# come from the programs themselves, so the built programs are on PATH. And what is offered must be
# taken: every option name offered is one that the simulator knows, every -COM and -B value one that
# taburner accepts.
#
#   completion_test.sh COMPLETION-SCRIPT DIR-OF-TABURNER DIR-OF-THE-SIMULATORS
set -uo pipefail

script=$(realpath "$1")
PATH=$(realpath "$2"):$(realpath "$3"):$PATH

# shellcheck source=/dev/null
source "$script"

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "$0")/checks.sh"

# A folder to complete in: images, another file, a folder; and a /dev with serial devices, virtual
# consoles and a device that is neither, of which the port list (a stand-in for taburner -LIST)
# shows three ports, one of them the system console, which taburner does not use.
mkdir -p "$tmp/work/firmware" "$tmp/dev/serial/by-id"
touch "$tmp/work/fw.bin" "$tmp/work/OLD.BIN" "$tmp/work/notes.txt"
touch "$tmp/dev/ttyS0" "$tmp/dev/ttyUSB0" "$tmp/dev/ttyACM1" "$tmp/dev/null" "$tmp/dev/tty" "$tmp/dev/tty1" "$tmp/dev/tty63"
touch "$tmp/dev/serial/by-id/usb-Adapter_A1B2-if00-port0"
dev=$tmp/dev
# shellcheck disable=SC2016  # the stand-in's own $1
printf '#!/bin/sh\n[ "$1" = -LIST ] || exit 2\ncat "%s"\n' "$tmp/ports" >"$tmp/lister"
chmod +x "$tmp/lister"
printf '%s\n' "$dev/ttyS0: I/O 0x3F8 (-COM1), UART 16550A, driver serial" \
  "$dev/ttyS1: I/O 0x2F8 (-COM2), UART 16550A, driver serial, the system console: taburner does not use it" \
  "$dev/ttyUSB0: USB 1234:5678, serial \"A1B2\", driver ftdi_sio, /dev/serial/by-id/usb-Adapter_A1B2-if00-port0" \
  >"$tmp/ports"
_taburner_lister=$tmp/lister
_taburner_dev=$tmp/dev
cd "$tmp/work" || exit 1

COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

# The replies to `line` (the cursor at its end), sorted, one line.
replies() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  local command=${COMP_LINE%% *} function
  function=$(complete -p "$command" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# Line typed | the replies expected (sorted as `sort` sorts them in the C locale).
export LC_ALL=C
while IFS='|' read -r line expected; do
  got=$(replies "$line")
  [[ $got == "$expected" ]] || fail "'$line': offered '$got', expected '$expected'"
done <<EOF
taburner -|-B -COM1 -COM3 -COM4 -F -INFO -IO -IRQ -JSON -LIST -LOG -PORTIO -R -TTY
taburner -I|-INFO -IO -IRQ
taburner -INFO |OLD.BIN firmware fw.bin
taburner -INFO fw.bin |
taburner -C|-COM1 -COM3 -COM4
taburner -COM|-COM1 -COM3 -COM4
taburner -P|-PORTIO
taburner -B|-B115200 -B1200 -B19200 -B2400 -B300 -B38400 -B4800 -B57600 -B600 -B9600
taburner -B1|-B115200 -B1200 -B19200
taburner -b96|-b9600
taburner -COM2 -B57600 -TTY|-TTY$dev/serial/by-id/usb-Adapter_A1B2-if00-port0 -TTY$dev/ttyS0 -TTY$dev/ttyUSB0
taburner -tty$dev/tty|-tty$dev/ttyS0 -tty$dev/ttyUSB0
taburner -TTY$dev/ttyU|-TTY$dev/ttyUSB0
taburner -TTY$dev/serial/|-TTY$dev/serial/by-id/usb-Adapter_A1B2-if00-port0
taburner -COM2 |OLD.BIN firmware fw.bin
taburner -COM2 f|firmware fw.bin
taburner -COM2 -JSON|-JSONfirmware/ -JSONnotes.txt
taburner -COM2 -jsonn|-jsonnotes.txt
taburner -COM2 -LOG|-LOG -LOGfirmware/ -LOGnotes.txt
taburner -COM2 -LOGf|-LOGfirmware/
taburner -COM1 fw.bin |
taburner -COM1 fw.bin -P|-PORTIO
taburner -COM1 fw.bin -JSON|-JSONfirmware/ -JSONnotes.txt
taburner-sim --at=|after-dtr always never
taburner-sim --at=n|never
taburner-sim --at a|after-dtr always
taburner-sim --no|--no-sf-ok --no-uart --no-v120
taburner-sim --e|--echo --error-rate=
taburner-sim --report out.json --e|--echo --error-rate=
taburner-sim --report=|OLD.BIN firmware fw.bin notes.txt
taburner-sim --log-file=n|notes.txt
taburner-sim --seed 5 -- -B5|-B57600
taburner-sim --seed 5 -- |OLD.BIN firmware fw.bin
taburner-sim --seed 5 -- -COM1 fw.bin |
taburner-sim --echo -- |OLD.BIN firmware fw.bin
taburner-sim --echo -COM2 --|
taburner-sim -COM2 -R |OLD.BIN firmware fw.bin
tasim --image |OLD.BIN firmware fw.bin
tasim --image=f|firmware fw.bin
tasim --link=n|notes.txt
tasim --t|--timeout=
tasim --no-u|
tasim --at=al|always
EOF

# A machine whose port list has no port offers only the by-id links; with the real taburner -LIST,
# the devices of its lines but the console's.
echo "no serial ports in /sys/class/tty" >"$tmp/ports"
got=$(replies "taburner -TTY")
[[ $got == "-TTY$dev/serial/by-id/usb-Adapter_A1B2-if00-port0" ]] || fail "with no ports listed, -TTY offered '$got'"
# With no port at all, two lines that say so, which bash shows and cannot insert.
_taburner_dev=$tmp/none
got=$(replies "taburner -TTY")
[[ $got == "-TTY(taburner -LIST says what it found) -TTY<no usable serial port here>" ]] ||
  fail "with no usable port, -TTY offered '$got'"
_taburner_lister=taburner
listed=$(taburner -LIST 2>/dev/null | sed -n '/taburner does not use it/!s|^\(/[^:]*\): .*|-TTY\1|p' | sort |
  tr '\n' ' ' | sed 's/ $//')
got=$(replies "taburner -TTY")
[[ -n $listed ]] || listed="-TTY(taburner -LIST says what it found) -TTY<no usable serial port here>"
[[ $got == "$listed" ]] || fail "-TTY offered '$got', but taburner -LIST lists '$listed'"

# -INFO, offered, is taken as the command it is: what the image holds (an empty file: none).
info=$(taburner -INFO fw.bin 2>/dev/null)
[[ $info == "ROM image file: fw.bin"* ]] || fail "taburner -INFO fw.bin printed '$info'"

# The rates in their own order, not sorted as text: the completion asks bash not to sort them.
asked=()
compopt() { asked+=("$*"); }
replies "taburner -B" >/dev/null
[[ " ${asked[*]} " == *" -o nosort "* ]] || fail "-B did not ask bash to keep the rates' order: ${asked[*]}"
[[ $(printf '%s ' "${COMPREPLY[@]}") == "-B300 -B600 -B1200 -B2400 -B4800 -B9600 -B19200 -B38400 -B57600 -B115200 " ]] ||
  fail "-B offered the rates as '${COMPREPLY[*]}'"
unset -f compopt

# The option lists: each program's own, "--" only where taburner's command line may follow.
sim_options=$(replies "taburner-sim --")
tasim_options=$(replies "tasim --")
for want in -- --at= --echo --recovery --reply= --stop-after= --no-uart --seed= --clean-rate= --report= --log --log-file= --run-on= --help --version; do
  [[ " $sim_options " == *" $want "* ]] || fail "taburner-sim -- does not offer $want: $sim_options"
done
for want in --image= --link= --timeout= --at= --reply= --report= --log --help --version; do
  [[ " $tasim_options " == *" $want "* ]] || fail "tasim -- does not offer $want: $tasim_options"
done
for unwanted in --image= --link= --timeout=; do
  [[ " $sim_options " != *" $unwanted "* ]] || fail "taburner-sim -- offers tasim's $unwanted"
done
[[ " $tasim_options " != *" --no-uart "* && " $tasim_options " != *" -- "* ]] ||
  fail "tasim -- offers what it does not take: $tasim_options"

# Every option offered is one the program knows: parsed before --help, it is not refused as unknown.
# An option no program has, as a check of the check, is.
unknown() {
  local err
  err=$("$1" "$2" --help 2>&1 >/dev/null)
  [[ $err == *'unknown option'* ]]
}
for program in taburner-sim tasim; do
  unknown "$program" --no-such-option || fail "$program does not refuse an unknown option: the check tells nothing"
  options=$(_taburner_sim_options "$program")
  [[ -n $options ]] || fail "no options read from $program --help"
  for option in $options; do
    name=${option%%=*}
    [[ $option == *=* ]] && arg=$name=1 || arg=$name
    unknown "$program" "$arg" && fail "$program does not know the offered option $name"
  done
done

# Every -COM and -B value offered is accepted by the program: with no UART present, it gets as far
# as looking for the port. A value it refuses, as a check of the check, does not.
accepted() {
  local out
  out=$(taburner-sim --no-uart -- "$@" fw.bin 2>/dev/null)
  [[ $out == *$'\nNo UART present at '* ]]
}
for value in $(replies "taburner -COM") $(replies "taburner -B"); do
  case $value in
    -COM*) accepted "$value" || fail "taburner refuses the offered $value" ;;
    -B*) accepted -COM1 "$value" || fail "taburner refuses the offered $value" ;;
  esac
done
accepted -COM1 -B150 && fail "taburner accepts -B150: the acceptance check tells nothing"

finish "completion"
