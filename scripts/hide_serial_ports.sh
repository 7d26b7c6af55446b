#!/usr/bin/env bash
# Runs a command where this machine's serial ports cannot be seen, for wine: wine names every
# /dev/ttyS<n>, /dev/ttyUSB<n> and /dev/ttyACM<n> that exists, from 0 up, a COM port of its own (the
# next name free: COM5 once COM1 to COM4 are mapped to nothing), and /dev/ttyS0 is here the
# machine's console. So the command runs in a private mount namespace whose /dev holds all of the
# machine's /dev (the null device, the pseudo-terminals, /dev/shm, ...) but those nodes: wine then
# finds no port to name, and a test cannot open one by any name. Needs root (unshare -m), as CI
# is; without it, or where the ports still show, the command is not run.
#
#   hide_serial_ports.sh COMMAND [ARG...]
# Where the ports are already out of sight (a command started by one run inside), COMMAND is run
# as it is. TABURNER_SERIAL_PORTS_HIDDEN=1 is set for it.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: hide_serial_ports.sh COMMAND [ARG...]" >&2; exit 2; }

# The nodes that wine would name, one a line.
serial_nodes() {
  local node
  for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
    [ -e "$node" ] || [ -L "$node" ] && echo "$node"
  done
  return 0
}

if [ -z "$(serial_nodes)" ]; then
  export TABURNER_SERIAL_PORTS_HIDDEN=1
  exec "$@"
fi
if [ "${TABURNER_SERIAL_PORTS_HIDDEN:-}" = 1 ]; then
  echo "hide_serial_ports: $(serial_nodes | tr '\n' ' ')still seen in the private namespace: not running $1" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "hide_serial_ports: root is needed (unshare -m) to hide $(serial_nodes | tr '\n' ' ')from $1: not running it" >&2
  exit 1
fi

# In the new namespace: the machine's /dev (with what is mounted under it) kept aside, a fresh
# tmpfs on /dev, and each entry of the old one but the serial nodes bound back (folders with their
# mounts, nodes one by one) or copied (links). Then this script again, which finds no port.
export TABURNER_SERIAL_PORTS_HIDDEN=1
exec unshare --mount --propagation private bash -euo pipefail -c '
  old=$(mktemp -d /tmp/hide_serial_ports.XXXXXX)
  mount --rbind /dev "$old"
  mount -t tmpfs -o mode=755,nosuid tmpfs /dev
  for entry in "$old"/* "$old"/.[!.]*; do
    name=${entry##*/}
    case $name in "*" | ".[!.]*" | ttyS* | ttyUSB* | ttyACM*) continue ;; esac
    if [ "$name" = ptmx ]; then
      # A new pseudo-terminal comes from the devpts mounted beside the ptmx that is opened, so the
      # node is the one of /dev/pts.
      ln -s pts/ptmx /dev/ptmx
    elif [ -L "$entry" ]; then
      cp -P "$entry" "/dev/$name"
    elif [ -d "$entry" ]; then
      mkdir "/dev/$name"
      mount --rbind "$entry" "/dev/$name"
    else
      touch "/dev/$name"
      mount --bind "$entry" "/dev/$name"
    fi
  done
  umount -l "$old"
  rmdir "$old"
  exec "$0" "$@"
' "$0" "$@"
