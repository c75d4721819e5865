#!/usr/bin/env bash
# Starts the app (with its stand-in backend). Without a display it runs under Xvfb and says so.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
source "$root/scripts/xvfb.sh"
if [ -n "${WYK_XVFB_PID:-}" ]; then
  echo "The app runs on the virtual display $DISPLAY (see it with a VNC server such as x11vnc, or take"
  echo "a screenshot with: import -display $DISPLAY -window root shot.png). Ctrl+C quits."
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- "$root/$build/wyk"; exit $?
fi
"$root/$build/wyk"
