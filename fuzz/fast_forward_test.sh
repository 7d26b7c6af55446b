#!/usr/bin/env bash
# The fast-forward of the program's waits (support/fast_forward.h) changes nothing that the program
# does: every input of a target's seed corpus, run with it and without it, leaves the same digest
# of the line, and with it some accesses were skipped.
#
#   fuzz/fast_forward_test.sh TARGET CORPUS
set -euo pipefail
target=$1 corpus=$2
run() { FUZZ_DIGEST=1 FUZZ_FAST_FORWARD=$1 "$target" "$corpus"/* 2>&1 | grep '^fuzz-uart '; }
digests() { grep '^fuzz-uart digest' <<<"$1" || true; }
skipped() { awk '$2 == "skipped" { n += $3 } END { print n + 0 }' <<<"$1"; }
# Both runs are on the scripted UART's clock, so a difference that the program makes repeats. On a
# machine loaded by the other stages a run has once lost an input's digest line (seen twice in some
# hundred runs, never alone), so a difference is shown and the pair run once more: the second pair
# decides.
for try in 1 2; do
  fast=$(run 1)
  full=$(run 0)
  [ -n "$(digests "$fast")" ] || { echo "no digests from $target"; exit 1; }
  [ "$(digests "$fast")" != "$(digests "$full")" ] || break
  echo "the digests differ with and without the fast-forward (try $try of 2):"
  diff <(digests "$fast") <(digests "$full") || true
  [ "$try" -lt 2 ] || exit 1
done
[ "$(skipped "$full")" -eq 0 ] || { echo "accesses skipped with FUZZ_FAST_FORWARD=0"; exit 1; }
[ "$(skipped "$fast")" -gt 0 ] || { echo "the fast-forward skipped nothing"; exit 1; }
echo "$(digests "$fast" | wc -l) digests alike; $(skipped "$fast") accesses skipped"
