#!/usr/bin/env bash
# The program's floors include only downwards: every quoted #include in src/ is resolved as the
# compiler resolves it (beside the including file first, then from the include root src/), its path
# normalised ("observe/../link.h" is "link.h"), and held against the table of floors in
# src/layers.txt. An include that reaches up, sideways into another room of the same floor, out of
# src/, or into a system's folder from outside it fails the test with the file, the line and why.
# Every library includes from the root src/, so this check, not the compiler, keeps the order.
#
# Then the check is tried on a copy of src/ with three such includes put in, and must name them.
#
# Usage: layering_test.sh SRC_DIR
set -uo pipefail
src=$(cd "${1:?usage: layering_test.sh SRC_DIR}" && pwd) || exit 2
set -f  # the table's globs are matched against paths, never expanded

floors=() rooms=() wheres=()
while read -r floor room where _; do
  case $floor in '' | '#'*) continue ;; esac
  floors+=("$floor") rooms+=("$room") wheres+=("$where")
done <"$src/layers.txt"
if [ ${#rooms[@]} -eq 0 ]; then
  echo "layering: no floors in $src/layers.txt" >&2
  exit 1
fi

# room_of PATH: "FLOOR ROOM" of a path under src/, "FLOOR ROOM:NAME private" for a room that only
# its own files include, nothing for a path in no room.
room_of() {
  local path=$1 i where prefix rest
  for i in "${!wheres[@]}"; do
    where=${wheres[i]}
    if [[ $where == */ && $where == *'*'* ]]; then
      prefix=${where%%\**}
      if [[ $path == "$prefix"*/* ]]; then
        rest=${path#"$prefix"}
        echo "${floors[i]} ${rooms[i]}:${rest%%/*} private"
        return
      fi
    elif [[ $where == */ ]]; then
      if [[ $path == "$where"* ]]; then
        echo "${floors[i]} ${rooms[i]}"
        return
      fi
    elif [[ $path != */* && $path == $where ]]; then
      echo "${floors[i]} ${rooms[i]}"
      return
    fi
  done
}

# normalise PATH: PATH with its "." and ".." parts resolved, "../" left in front where it leaves
# the root.
normalise() {
  local part out=() IFS=/
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  echo "${out[*]}"
}

# violations TREE: prints "FILE:LINE: why" for every include of TREE against the table; the count
# of includes checked goes to the file $checked_file.
violations() {
  local tree=$1 file floor room private dir line target path to_floor to_room to_private n=0
  while IFS= read -r file; do
    read -r floor room private <<<"$(room_of "$file")"
    if [ -z "${room:-}" ]; then
      echo "$file: in no room of src/layers.txt (give its folder a row there)"
      continue
    fi
    dir=$(dirname "$file")
    while IFS=: read -r line target; do
      n=$((n + 1))
      if [ "$dir" != . ] && [ -f "$tree/$dir/$target" ]; then
        path=$(normalise "$dir/$target")
      elif [ -f "$tree/$target" ]; then
        path=$(normalise "$target")
      else
        echo "$file:$line: \"$target\" is no header of src/"
        continue
      fi
      read -r to_floor to_room to_private <<<"$(room_of "$path")"
      if [[ $path == ../* ]]; then
        echo "$file:$line: \"$target\" is outside src/"
      elif [ -z "${to_room:-}" ]; then
        echo "$file:$line: \"$target\" ($path) is in no room of src/layers.txt"
      elif [ "$to_room" = "$room" ]; then
        :
      elif [ -n "${to_private:-}" ]; then
        echo "$file:$line: \"$target\" ($path) belongs to the $to_room folder, which only its own files include (the rest see os/)"
      elif [ "$to_floor" -ge "$floor" ]; then
        echo "$file:$line: $room (floor $floor) includes \"$target\" ($path) of $to_room (floor $to_floor): includes run downwards only"
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$tree/$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  done < <(cd "$tree" && find . \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort)
  echo "$n" >"$checked_file"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
checked_file=$tmp/checked
status=0

found=$(violations "$src")
checked=$(cat "$checked_file")
if [ "$checked" -eq 0 ]; then
  echo "layering: no include found under $src: the check looked in the wrong place" >&2
  exit 1
fi
if [ -n "$found" ]; then
  echo "$found" | sed 's/^/layering: /' >&2
  echo "layering: $(echo "$found" | wc -l) include(s) against the order" >&2
  status=1
fi

# The check itself, on a copy: an upward include written with "..", a system's header from the
# seam, and one from a floor-0 room to a higher one through "./..", each named and nothing else.
cp -r "$src" "$tmp/src"
inject() {  # inject FILE INCLUDE: puts the include after FILE's first include, prints FILE:LINE
  sed -i "0,/^#include \"/s||#include \"$2\"\n&|" "$tmp/src/$1"
  echo "$1:$(grep -n -F "#include \"$2\"" "$tmp/src/$1" | cut -d: -f1)"
}
want=$(
  {
    echo "$(inject observe/json.cpp ../link.h): observe (floor 6) includes \"../link.h\" (link.h) of program (floor 7): includes run downwards only"
    echo "$(inject seam/port.cpp platform/linux/sysfs.h): \"platform/linux/sysfs.h\" (platform/linux/sysfs.h) belongs to the system:linux folder, which only its own files include (the rest see os/)"
    echo "$(inject uart/uart_model.cpp ./../observe/trace.h): uart (floor 0) includes \"./../observe/trace.h\" (observe/trace.h) of observe (floor 6): includes run downwards only"
  } | sort
)
got=$(violations "$tmp/src" | sort)
if [ "$got" != "$want" ]; then
  printf 'layering: the check on a copy with three includes against the order found:\n%s\ninstead of:\n%s\n' "$got" "$want" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "layering: $checked includes in order"
exit "$status"
