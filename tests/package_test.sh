#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it as a user would meet it: its control
# fields, every file at its path with its mode, the manual pages rendering without warnings and
# documenting every option, the compressed files made reproducibly, lintian (where installed), and
# the programs taken out of the package running a whole flash on the simulator.
#
#   package_test.sh BUILD-DIR VERSION C++-COMPILER CPACK [ARCHITECTURE [EMULATOR...]]
#
# A cross build names its package's architecture (arm64, armhf) and the emulator that runs its
# programs here; by default the package is this machine's. Exits 77 (skipped) when a tool that
# building or reading a package needs is missing, or the target's own C library that
# dpkg-shlibdeps takes the dependencies from.
set -uo pipefail

build=$1 version=$2 cxx=$3 cpack=$4
arch=${5:-$(dpkg --print-architecture)}
emulator=("${@:6}")

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file groff gzip "$cpack"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
if [[ $(dpkg-query -W -f '${Status}' "libc6:$arch" 2>/dev/null) != "install ok installed" ]]; then
  echo "SKIP: libc6:$arch is not installed (dpkg --add-architecture $arch, then install it)"
  exit 77
fi
# What `file` says of a program built for the package's architecture.
case $arch in
  amd64) machine="64-bit LSB pie executable, x86-64" ;;
  arm64) machine="64-bit LSB pie executable, ARM aarch64" ;;
  armhf) machine="32-bit LSB pie executable, ARM, EABI5" ;;
  *) machine="" ;;
esac

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "$0")/checks.sh"

# --- the package -----------------------------------------------------------------------------------
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack did not build the package"
  exit 1
fi
deb=$tmp/pkg/taburner_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
  ls "$tmp/pkg"
  echo "FAIL: no $(basename "$deb")"
  exit 1
fi

# --- control fields --------------------------------------------------------------------------------
while IFS='|' read -r field expected; do
  got=$(dpkg-deb -f "$deb" "$field")
  [[ $got == "$expected" ]] || fail "control field $field is '$got', expected '$expected'"
done <<EOF
Package|taburner
Version|$version
Architecture|$arch
Section|comm
Priority|optional
Recommends|bash-completion
EOF
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do  # what dpkg-shlibdeps finds for a C++ program
  [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: '$depends'"
done
description=$(dpkg-deb -f "$deb" Description)
synopsis=$(head -n1 <<<"$description")
[[ -n $synopsis && ${#synopsis} -le 80 ]] || fail "description's synopsis is '$synopsis'"
[[ $(wc -l <<<"$description") -ge 4 ]] || fail "no long description: '$description'"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"

# --- contents: every file at its path with its mode, and nothing else ------------------------------
dpkg-deb -c "$deb" >"$tmp/contents"
awk '$2 != "root/root" { print "owner " $2 ": " $6 }' "$tmp/contents" >"$tmp/owners"
[[ -s $tmp/owners ]] && fail "files not owned by root: $(cat "$tmp/owners")"
# Mode and path of each entry that is not a directory; a link with its target.
awk '$1 !~ /^d/ { line = $1; for (i = 6; i <= NF; i++) line = line " " $i; print line }' \
  "$tmp/contents" | sort >"$tmp/files"
sort >"$tmp/expected" <<'EOF'
-rwxr-xr-x ./usr/bin/taburner
-rwxr-xr-x ./usr/bin/taburner-sim
-rwxr-xr-x ./usr/bin/tasim
-rw-r--r-- ./usr/share/man/man1/taburner.1.gz
-rw-r--r-- ./usr/share/man/man1/taburner-sim.1.gz
-rw-r--r-- ./usr/share/man/man1/tasim.1.gz
-rw-r--r-- ./usr/share/bash-completion/completions/taburner
lrwxrwxrwx ./usr/share/bash-completion/completions/taburner-sim -> taburner
lrwxrwxrwx ./usr/share/bash-completion/completions/tasim -> taburner
-rw-r--r-- ./usr/share/doc/taburner/README.md
-rw-r--r-- ./usr/share/doc/taburner/copyright
-rw-r--r-- ./usr/share/doc/taburner/changelog.gz
-rw-r--r-- ./usr/share/doc/taburner/examples/70-taburner-modem-manager.rules
-rw-r--r-- ./usr/share/doc/taburner/examples/mkimage.cpp
EOF
if ! diff -u "$tmp/expected" "$tmp/files" >"$tmp/diff"; then
  fail "package contents differ from the expected (- expected, + in the package):"
  cat "$tmp/diff"
fi

root=$tmp/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
doc=$root/usr/share/doc/taburner

# --- the programs: stripped executables for the architecture that start ----------------------------
for p in taburner taburner-sim tasim; do
  what=$(file -b "$bin/$p")
  [[ $what == ELF* && $what == *", stripped"* ]] || fail "$p is not a stripped executable: $what"
  [[ -z $machine || $what == *"$machine"* ]] || fail "$p is not built for $arch: $what"
done
usage=$("${emulator[@]}" "$bin/taburner" 2>&1)
status=$?
[[ $status -eq 2 && $usage == *"This program reads a '.bin' ROM image file"* ]] ||
  fail "taburner without arguments: status $status, output '$usage'"
for p in taburner-sim tasim; do
  got=$("${emulator[@]}" "$bin/$p" --version 2>&1)
  [[ $got == "$p $version" ]] || fail "$p --version printed '$got', expected '$p $version'"
done

# --- compressed as Debian wants: gzip -9, no file name, no time stamp ------------------------------
for gz in "$root"/usr/share/man/man1/*.gz "$doc/changelog.gz"; do
  read -r -a header < <(od -An -tu1 -N10 "$gz")
  flags=${header[3]}
  mtime=$((header[4] + header[5] + header[6] + header[7]))
  extra=${header[8]}  # 2: compressed with the slowest, best setting
  ((flags & 8)) && fail "$(basename "$gz") keeps the original file name"
  ((mtime != 0)) && fail "$(basename "$gz") keeps a time stamp"
  ((extra != 2)) && fail "$(basename "$gz") is not compressed with -9"
done

# --- manual pages: no warnings, and every option of the program documented -------------------------
man1=$root/usr/share/man/man1
for page in taburner taburner-sim tasim; do
  warnings=$(gzip -dc "$man1/$page.1.gz" | groff -man -ww -Tutf8 -z 2>&1)
  [[ -z $warnings ]] || fail "groff warns on $page(1): $warnings"
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$man1/$page.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man warns on $page(1): $warnings"
  fi
  # Plain text on long lines, unhyphenated, so that an option is never split over two lines.
  gzip -dc "$man1/$page.1.gz" | groff -man -Tascii -P-cbou -rLL=400n -rHY=0 2>/dev/null >"$tmp/$page.txt"
  head -n3 "$tmp/$page.txt" | grep -q "$(tr '[:lower:]' '[:upper:]' <<<"$page")(1)" ||
    fail "$page(1) does not open with its title"
done
# The simulators list their options in --help, one a line; taburner names its options in its usage
# text (-COMx, -IOxxxx, ..., -TTYpath, -PORTIO).
for page in taburner-sim tasim; do
  options=$("${emulator[@]}" "$bin/$page" --help | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p')
  [[ -n $options ]] || fail "no options read from $page --help"
  for option in $options; do
    grep -qE -- "$option([^a-z0-9-]|\$)" "$tmp/$page.txt" || fail "$page(1) does not document $option"
  done
done
options=$(grep -oE -- "-[A-Z]+" <<<"$usage" | sort -u)
[[ -n $options ]] || fail "no options read from taburner's usage text"
for option in $options; do
  grep -q -- "$option" "$tmp/taburner.txt" || fail "taburner(1) does not document $option"
done

# --- bash completion: each name's file completes that command --------------------------------------
for name in taburner taburner-sim tasim; do
  file=$root/usr/share/bash-completion/completions/$name
  bash -c 'source "$1" && complete -p "$2"' _ "$file" "$name" >/dev/null 2>&1 ||
    fail "sourcing completions/$name does not set a completion for $name"
done

# --- documentation ---------------------------------------------------------------------------------
gzip -dc "$doc/changelog.gz" >"$tmp/changelog"
logged=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>&1)
[[ $logged == "$version" ]] || fail "the changelog's latest entry is '$logged', the package's version $version"
head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
for field in 'Files: \*' 'Copyright: ' 'License: '; do
  grep -q "^$field" "$doc/copyright" || fail "copyright lacks its ${field%%:*} field"
done
grep -q 'dialout' "$doc/README.md" || fail "the README does not say how to join the dialout group"

# The udev rule: a modem manager is kept away from one adapter, named by its serial number; no rule
# claims adapters by vendor or product alone.
rules=$doc/examples/70-taburner-modem-manager.rules
grep -v '^[[:space:]]*#' "$rules" | grep -v '^[[:space:]]*$' >"$tmp/rules"
[[ -s $tmp/rules ]] || fail "the udev rule file holds no rule"
while IFS= read -r rule; do
  [[ $rule == *'ENV{ID_MM_DEVICE_IGNORE}="1"'* ]] || fail "a udev rule that does not hide the device: $rule"
  [[ $rule == *'SERIAL'*'=="'* ]] || fail "a udev rule that names no serial number: $rule"
done <"$tmp/rules"

# --- the demo flash, with the programs out of the package ------------------------------------------
if ! "$cxx" -O2 -o "$tmp/mkimage" "$doc/examples/mkimage.cpp" 2>"$tmp/cc.log"; then
  fail "the sample image generator does not build: $(cat "$tmp/cc.log")"
else
  "${emulator[@]}" "$tmp/mkimage" "$tmp/sample.bin" || fail "the sample image generator failed"
  out=$("${emulator[@]}" "$bin/taburner-sim" --report="$tmp/report.json" -- -COM2 "$tmp/sample.bin" 2>"$tmp/sim.err")
  status=$?
  [[ $status -eq 0 ]] || fail "the demo flash ended with status $status: $(cat "$tmp/sim.err")"
  [[ $(tail -n1 <<<"$out") == "FINISHED!" ]] || fail "the demo flash did not end in FINISHED!: $out"
  grep -q '"flash_matches_image": true' "$tmp/report.json" ||
    fail "after the demo flash the TA's flash does not hold the image: $(cat "$tmp/report.json")"
fi

# --- lintian, where it is installed ----------------------------------------------------------------
if command -v lintian >/dev/null; then
  lintian "$deb" >"$tmp/lintian.log" 2>&1
  cat "$tmp/lintian.log"
  grep -q '^E: ' "$tmp/lintian.log" && fail "lintian reports errors"
else
  echo "lintian is not installed: its checks are left out"
fi

finish "package $(basename "$deb")"
