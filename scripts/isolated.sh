#!/usr/bin/env bash
# Runs a command apart from other test runs on this machine:
#
#   scripts/isolated.sh [--net] [--display] -- command [args...]
#
#   --net      in a private network namespace with its loopback up, so fixed ports (the backend's 18741) are
#              its own; `scripts/isolated.sh --can-net` answers (exit status) whether this machine allows it
#   --display  on an Xvfb display of its own, in a D-Bus session of its own
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

net=0 display=0 in_net=0
while [ $# -gt 0 ]; do
  case "$1" in
    --can-net) unshare -n -- ip link set lo up >/dev/null 2>&1; exit ;;
    --net) net=1 ;;
    --in-net) in_net=1 ;;
    --display) display=1 ;;
    --) shift; break ;;
    *) echo "isolated.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--net] [--display] -- command [args...]" >&2; exit 2; }

if [ "$net" = 1 ]; then
  flags=(--in-net)
  [ "$display" = 1 ] && flags+=(--display)
  exec unshare -n -- "$here/isolated.sh" "${flags[@]}" -- "$@"
fi
[ "$in_net" = 1 ] && ip link set lo up
if [ "$display" = 1 ]; then
  unset DISPLAY
  source "$here/xvfb.sh" >/dev/null
  # Not exec: the display must be stopped when the command ends.
  status=0
  dbus-run-session -- "$@" || status=$?
  exit "$status"
fi
exec "$@"
