#!/usr/bin/env bash
# Sourced: starts an Xvfb display when none is set and exports DISPLAY; stops it on exit.
# The server picks a free display number itself, so runs started at the same moment never share one.
# -noreset: by default the server starts afresh when its last client leaves, and a client connecting at that
# moment (a shell restarted by a test) is accepted and then never answered.
if [ -z "${DISPLAY:-}" ]; then
  wyk_xvfb_fifo=$(mktemp -u /tmp/wyk-xvfb.XXXXXX)
  mkfifo "$wyk_xvfb_fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$wyk_xvfb_fifo" >/dev/null 2>&1 &
  WYK_XVFB_PID=$!
  # The number comes once the server accepts clients; nothing comes when it failed.
  read -r wyk_xvfb_display <"$wyk_xvfb_fifo" || true
  rm -f "$wyk_xvfb_fifo"
  if [ -z "${wyk_xvfb_display:-}" ]; then
    echo "Xvfb did not start" >&2
    return 1 2>/dev/null || exit 1
  fi
  export DISPLAY=":$wyk_xvfb_display"
  trap 'kill $WYK_XVFB_PID 2>/dev/null || true' EXIT
  echo "No display: started Xvfb on $DISPLAY"
fi
