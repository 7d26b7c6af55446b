#!/usr/bin/env bash
# The sample image writer's command line: --help is its usage, an option it does not know or a
# count that is no number is refused with the usage, and none of them writes a file.
#
#   mkimage_test.sh MKIMAGE [EMULATOR...]
set -uo pipefail
mkimage=$1
shift
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "$0")/checks.sh"
cd "$tmp" || exit 1

# arguments | exit status | what standard output begins with ("" for nothing)
while IFS='|' read -r args status out; do
  read -ra argv <<<"$args"
  got_out=$("$@" "$mkimage" "${argv[@]}" 2>"$tmp/err")
  got=$?
  [[ $got == "$status" ]] || fail "mkimage $args: exit status $got, expected $status"
  [[ $got_out == "$out"* && ( -n $out || -z $got_out ) ]] || fail "mkimage $args: printed '$got_out'"
  if [[ $status != 0 ]]; then
    grep -q '^usage: mkimage OUTPUT' "$tmp/err" || fail "mkimage $args: no usage on standard error"
  fi
  ls -A | grep -qv '^err$' && fail "mkimage $args left a file: $(ls -A | tr '\n' ' ')"
  rm -f -- ./* ./.[!.]* 2>/dev/null
done <<TABLE
--help|0|usage: mkimage OUTPUT
-h|0|usage: mkimage OUTPUT
--verbose|2|
-o image.bin|2|
image.bin 12x|2|
image.bin 100 seven|2|
image.bin 1 2 3|2|
|2|
TABLE

# A file name that begins with '-' is written as ./-name; the count is the data's length.
"$@" "$mkimage" ./-image.bin 100 || fail "mkimage ./-image.bin 100 failed"
[[ $(wc -c <./-image.bin) -eq 164 ]] || fail "./-image.bin holds $(wc -c <./-image.bin) bytes, not 64 + 100"

finish "mkimage's command line"
