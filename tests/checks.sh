# shellcheck shell=bash
# What the shell tests share, sourced by each: a temporary folder `tmp` removed at exit, `fail`
# that reports a failed check and lets the others run, and `finish` that ends the test with its
# verdict.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish WHAT: exits 1 when a check failed, else says that WHAT was checked.
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1 checked"
  exit 0
}
