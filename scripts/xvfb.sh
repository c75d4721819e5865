#!/usr/bin/env bash
# Sourced: starts an Xvfb display when none is set and exports DISPLAY; stops it on exit.
# The display number is chosen here, not by the server: test shards run in network namespaces of their own, where
# the server's own search (its abstract sockets are per namespace) hands every shard the same number, and two
# servers with one number overwrite each other's keymap in /tmp. A number is taken by holding a lock file that
# the server inherits, so it stays taken while the server lives, whatever namespace it is in.
# -noreset: by default the server starts afresh when its last client leaves, and a client connecting at that
# moment (a shell restarted by a test) is accepted and then never answered.
if [ -z "${DISPLAY:-}" ]; then
  wyk_xvfb_display= wyk_xvfb_failed=0
  wyk_xvfb_err=$(mktemp /tmp/wyk-xvfb-err.XXXXXX)
  for wyk_xvfb_n in $(seq 200 399); do
    exec {wyk_xvfb_lock}>"/tmp/wyk-xvfb-$wyk_xvfb_n.lock"
    if ! flock -n "$wyk_xvfb_lock"; then
      exec {wyk_xvfb_lock}>&-
      continue
    fi
    wyk_xvfb_fifo=$(mktemp -u /tmp/wyk-xvfb.XXXXXX)
    mkfifo "$wyk_xvfb_fifo"
    Xvfb ":$wyk_xvfb_n" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
      3>"$wyk_xvfb_fifo" >/dev/null 2>"$wyk_xvfb_err" &
    WYK_XVFB_PID=$!
    exec {wyk_xvfb_lock}>&-
    # The number comes once the server accepts clients; nothing comes when it failed (a server of someone
    # else's on that number, say), and then the next number is tried, five times at most.
    read -r wyk_xvfb_display <"$wyk_xvfb_fifo" || true
    rm -f "$wyk_xvfb_fifo"
    [ -n "$wyk_xvfb_display" ] && break
    wait "$WYK_XVFB_PID" 2>/dev/null || true
    wyk_xvfb_failed=$((wyk_xvfb_failed + 1))
    [ "$wyk_xvfb_failed" -lt 5 ] || break
  done
  if [ -z "$wyk_xvfb_display" ]; then
    echo "Xvfb did not start:" >&2
    tail -n 5 "$wyk_xvfb_err" >&2
    rm -f "$wyk_xvfb_err"
    return 1 2>/dev/null || exit 1
  fi
  rm -f "$wyk_xvfb_err"
  export DISPLAY=":$wyk_xvfb_display"
  trap 'kill $WYK_XVFB_PID 2>/dev/null || true' EXIT
  echo "No display: started Xvfb on $DISPLAY"
fi
