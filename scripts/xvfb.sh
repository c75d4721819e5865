#!/usr/bin/env bash
# Sourced: starts an Xvfb display when none is set and exports DISPLAY; stops it on exit.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    WYK_XVFB_PID=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    trap 'kill $WYK_XVFB_PID 2>/dev/null || true' EXIT
    echo "No display: started Xvfb on $DISPLAY"
    break
  done
fi
