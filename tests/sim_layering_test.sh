#!/usr/bin/env bash
# The simulator's and the tools' layering: every quoted #include in sim/ and tools/ is resolved as
# the compiler resolves it (the including file's folder first, then the include roots) and held
# against the row of the file's folder in a table of what it may include. The TA sits below the
# line, the line below its hosts, and the simulator takes nothing from the program but the platform
# seam it plugs into (the harness that runs the program excepted); the tools take nothing at all.
# An include against the table fails the test with the file, the line and the header it reached.
# (The program's own rooms: layering_test.sh.)
#
# Then the check is tried on a copy of the tree with two such includes put in, and must name both.
#
#   sim_layering_test.sh SOURCE-ROOT
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "$0")/checks.sh"
root=$(cd "$1" && pwd)
set -f  # the rules' globs are matched against paths, never expanded

# Where a quoted include is looked for after the including file's folder, in this order.
roots=(src sim/ta sim/line sim/host tools tests)

# The rooms of src/ by name, from the table of its floors (src/layers.txt): "@uart" in a rule below
# stands for the headers of that room's folder.
declare -A room_where=()
while read -r floor room where _; do
  case $floor in '' | '#'*) continue ;; esac
  room_where[$room]=src/$where
done <"$root/src/layers.txt"
[ ${#room_where[@]} -gt 0 ] || fail "no rooms read from src/layers.txt"

# What the simulator may take from the program: the UART it plugs into and the seam, and nothing
# else.
seam="@uart src/seam/port.h"
# What the programs on the simulator share with the program's own outputs: the system's part for
# the standard descriptors, the file system's part (the image and the outputs told apart, files
# written whole) and names shown as text.
outputs="src/os/files.h src/fs/files.h @text"

# folder or file (the longest that holds a file decides) | the headers it may include (globs over
# paths from the source root)
rules=(
  "sim/ta/|sim/ta/* $seam"
  "sim/line/|sim/ta/* sim/line/* $seam"
  # tasim's host reads the program's speed from termios
  "sim/host/|sim/ta/* sim/line/* sim/host/* $seam $outputs src/observe/json.h src/platform/linux/termios_speed.h"
  "sim/host/simulation.cpp|sim/* src/*"  # the harness: it runs the program
  "sim/|sim/* $seam $outputs src/observe/json.h"  # taburner-sim and tasim
  "tools/|tools/*"
)

# resolve TREE FILE HEADER: prints the header's path from TREE, or nothing when it is not in TREE.
resolve() {
  local tree=$1 file=$2 header=$3 dir
  dir=$(dirname "$file")
  if [ -f "$tree/$dir/$header" ]; then
    realpath -m --relative-to="$tree" "$tree/$dir/$header"
    return
  fi
  for r in "${roots[@]}"; do
    if [ -f "$tree/$r/$header" ]; then
      realpath -m --relative-to="$tree" "$tree/$r/$header"
      return
    fi
  done
}

# violations TREE: prints "FILE:LINE: includes HEADER" for every include that its rule does not allow.
violations() {
  local tree=$1 file rule key allowed best n header path ok
  while IFS= read -r file; do
    best="" allowed=""
    for rule in "${rules[@]}"; do
      key=${rule%%|*}
      if [[ $file == "$key"* ]] && ((${#key} > ${#best})); then
        best=$key allowed=${rule#*|}
      fi
    done
    [ -n "$best" ] || continue
    while IFS=: read -r n header; do
      header=${header#*\"}
      header=${header%%\"*}
      path=$(resolve "$tree" "$file" "$header")
      [ -n "$path" ] || continue
      ok=0
      for pattern in $allowed; do
        [[ $pattern == @* ]] && pattern=${room_where[${pattern#@}]:-@none}*
        # shellcheck disable=SC2053  # the pattern is a glob on purpose
        [[ $path == $pattern ]] && ok=1
      done
      ((ok)) || echo "$file:$n: includes $path"
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$tree/$file")
  done < <(cd "$tree" && find sim tools \( -name '*.h' -o -name '*.cpp' \) | sort)
}

found=$(violations "$root")
[ -z "$found" ] || fail "includes across the layers:
$found"

# The check itself: a TA header that includes the line's, and a line source that includes a program
# header, must both be named, and nothing else.
mkdir -p "$tmp/tree"
cp -r "$root/src" "$root/sim" "$root/tools" "$tmp/tree/"
sed -i '0,/#include "flash.h"/s//#include "flash.h"\n#include "line.h"/' "$tmp/tree/sim/ta/ta.h"
sed -i '0,/#include "line.h"/s//#include "line.h"\n#include "image.h"/' "$tmp/tree/sim/line/line.cpp"
want="sim/line/line.cpp:$(grep -n '"image.h"' "$tmp/tree/sim/line/line.cpp" | cut -d: -f1): includes src/image.h
sim/ta/ta.h:$(grep -n '"line.h"' "$tmp/tree/sim/ta/ta.h" | cut -d: -f1): includes sim/line/line.h"
got=$(violations "$tmp/tree")
[ "$got" = "$want" ] || fail "the check on a tree with two upward includes found:
$got
instead of:
$want"

finish "the layering of the simulator's and the tools' includes"
