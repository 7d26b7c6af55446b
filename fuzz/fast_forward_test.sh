#!/usr/bin/env bash
# The fast-forward of the program's waits (support/fast_forward.h) changes nothing that the program
# does: every input of a target's seed corpus, run with it and without it, leaves the same digest
# of the line, and with it some accesses were skipped.
#
#   fuzz/fast_forward_test.sh TARGET CORPUS
set -euo pipefail
target=$1 corpus=$2
run() { FUZZ_DIGEST=1 FUZZ_FAST_FORWARD=$1 "$target" "$corpus"/* 2>&1 | grep '^fuzz-uart '; }
fast=$(run 1)
full=$(run 0)
digests() { grep '^fuzz-uart digest' <<<"$1" || true; }
skipped() { awk '$2 == "skipped" { n += $3 } END { print n + 0 }' <<<"$1"; }
[ -n "$(digests "$fast")" ] || { echo "no digests from $target"; exit 1; }
if [ "$(digests "$fast")" != "$(digests "$full")" ]; then
  echo "the digests differ with and without the fast-forward:"
  diff <(digests "$fast") <(digests "$full") || true
  exit 1
fi
[ "$(skipped "$full")" -eq 0 ] || { echo "accesses skipped with FUZZ_FAST_FORWARD=0"; exit 1; }
[ "$(skipped "$fast")" -gt 0 ] || { echo "the fast-forward skipped nothing"; exit 1; }
echo "$(digests "$fast" | wc -l) digests alike; $(skipped "$fast") accesses skipped"
