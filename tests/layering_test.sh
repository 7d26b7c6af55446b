#!/usr/bin/env bash
# The program's rooms include only downwards: every quoted #include in src/ is checked against the
# order below, and each include that reaches up, sideways into another room of the same floor, or
# into an operating system's folder from outside it, fails the test with the file, the line and why.
# The build enforces the same order with its include views (CMakeLists.txt); this check also covers
# a header that no library compiles, and says plainly which rule was broken.
#
#   floor 0  uart      src/platform/: uart.h, divisor_latch.h, rates.h, wall_clock.h, uart_model.*
#   floor 0  text      src/text/: names shown as text
#   floor 1  os        src/platform/os.h and files.h, the interface an operating system implements
#   floor 2  line      src/line/: the paced line over a system's narrow port
#   floor 3  os:NAME   src/platform/NAME/, one per operating system; only its own files include it
#   floor 4  seam      src/platform/: port.*, direct.*
#   floor 5  protocol  src/protocol.h, the wire's facts
#   floor 6  observe   src/observe/
#   floor 7  program   src/*
#
# Usage: layering_test.sh SRC_DIR
set -uo pipefail
src=${1:?usage: layering_test.sh SRC_DIR}
cd "$src" || exit 2

# The room of a path under src/ ("" for none), as "FLOOR ROOM".
room_of() {
  case "$1" in
    platform/uart.h | platform/divisor_latch.h | platform/rates.h | platform/wall_clock.h | platform/uart_model.*)
      echo "0 uart" ;;
    platform/os.h | platform/files.h) echo "1 os" ;;
    line/*) echo "2 line" ;;
    platform/*/*) local rest=${1#platform/}; echo "3 os:${rest%%/*}" ;;
    platform/port.* | platform/direct.*) echo "4 seam" ;;
    platform/*) echo "" ;;  # a platform file nobody placed: it fails below
    protocol.h) echo "5 protocol" ;;
    observe/*) echo "6 observe" ;;
    text/*) echo "0 text" ;;
    */*) echo "" ;;
    *) echo "7 program" ;;
  esac
}

failures=0
fail() {
  echo "layering: $*" >&2
  failures=$((failures + 1))
}

checked=0
while IFS= read -r file; do
  read -r floor room <<<"$(room_of "$file")"
  if [ -z "${room:-}" ]; then
    fail "$file: in no room of the order (place it in tests/layering_test.sh and the build's views)"
    continue
  fi
  dir=$(dirname "$file")
  while IFS=: read -r line target; do
    checked=$((checked + 1))
    # A quoted include is found beside the file first, then from src/.
    if [ -f "$dir/$target" ] && [ "$dir" != . ]; then
      path="$dir/$target"
      path=${path#./}
    elif [ -f "$target" ]; then
      path=$target
    else
      fail "$file:$line: \"$target\" is no header of src/"
      continue
    fi
    read -r to_floor to_room <<<"$(room_of "$path")"
    if [ -z "${to_room:-}" ]; then
      fail "$file:$line: \"$target\" is in no room of the order"
    elif [ "$to_room" = "$room" ]; then
      :
    elif [[ $to_room == os:* ]]; then
      fail "$file:$line: \"$target\" belongs to the $to_room folder, which only its own files include (the rest see platform/os.h)"
    elif [ "$to_floor" -ge "$floor" ]; then
      fail "$file:$line: $room (floor $floor) includes \"$target\" of $to_room (floor $to_floor): includes run downwards only"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find . \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort)

if [ "$checked" -eq 0 ]; then
  echo "layering: no include found under $src: the check looked in the wrong place" >&2
  exit 1
fi
if [ "$failures" -ne 0 ]; then
  echo "layering: $failures include(s) against the order" >&2
  exit 1
fi
echo "layering: $checked includes in order"
