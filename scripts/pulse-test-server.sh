#!/usr/bin/env bash
# Headless PulseAudio server for the capture tests.
#
#   scripts/pulse-test-server.sh start [DIR]   start it; prints the lines to eval (export PULSE_SERVER=...)
#   scripts/pulse-test-server.sh stop  [DIR]   stop it by its PID and wait until it is gone
#
# Devices: "wyk_speakers" (null sink, the default sink: what the computer plays),
# "wyk_mic" (null sink whose monitor "wyk_mic.monitor" is the default source: a clocked test microphone)
# "wyk_mic_in" ("WYK-Desk-Mic", the same signal as a plain source: the one web views list),
# and a loopback from the speakers' monitor into wyk_mic, attenuated, as the acoustic echo.
# Tests play the microphone's own signal into the sink "wyk_mic".
set -euo pipefail

cmd=${1:-}
dir=${2:-${WYK_PULSE_DIR:-/tmp/wyk-pulse-test}}

wait_gone() {
  local pid=$1 i
  for i in $(seq 1 100); do
    # Gone, or a zombie waiting to be reaped by its parent (state Z).
    if [ ! -e "/proc/$pid/stat" ]; then return 0; fi
    if [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = "Z" ]; then return 0; fi
    sleep 0.05
  done
  return 1
}

stop() {
  local pidfile="$dir/pulse.pid"
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if [ -n "$pid" ] && [ -e "/proc/$pid/stat" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_gone "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait_gone "$pid" || true
    fi
  fi
  rm -f "$pidfile"
}

start() {
  stop
  mkdir -p "$dir/runtime" "$dir/home" "$dir/state"
  chmod 700 "$dir/runtime"
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/runtime/native auth-anonymous=1
load-module module-null-sink sink_name=wyk_speakers rate=48000 channels=2 sink_properties=device.description=WYK-Speakers
load-module module-null-sink sink_name=wyk_mic rate=48000 channels=1 norewinds=1 sink_properties=device.description=WYK-Mic-Feed
update-source-proplist wyk_mic.monitor device.description=WYK-Test-Mic
# WebKit lists no monitor sources as microphones: the same signal, as a source of its own.
load-module module-remap-source master=wyk_mic.monitor source_name=wyk_mic_in source_properties=device.description=WYK-Desk-Mic
load-module module-loopback source=wyk_speakers.monitor sink=wyk_mic latency_msec=20 source_dont_move=true sink_dont_move=true
set-default-sink wyk_speakers
set-default-source wyk_mic.monitor
EOF
  : >"$dir/pulse.log"
  # HOME decides where the server reads its user configuration; XDG_* keep its state out of the real home.
  env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_STATE_HOME="$dir/state" PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --disallow-exit --log-target=stderr --log-level=warning \
      </dev/null >>"$dir/pulse.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/pulse.pid"
  local i
  for i in $(seq 1 200); do
    if [ -S "$dir/runtime/native" ] && PULSE_SERVER="unix:$dir/runtime/native" pactl info >/dev/null 2>&1; then
      # Attenuate the echo path (about -12 dB).
      PULSE_SERVER="unix:$dir/runtime/native" pactl set-sink-input-volume \
        "$(PULSE_SERVER="unix:$dir/runtime/native" pactl list short sink-inputs | awk 'NR==1{print $1}')" -12dB \
        >/dev/null 2>&1 || true
      echo "export PULSE_SERVER=unix:$dir/runtime/native"
      echo "export WYK_PULSE_PID=$pid"
      return 0
    fi
    if [ ! -e "/proc/$pid/stat" ]; then break; fi
    sleep 0.025
  done
  echo "pulse-test-server: the server did not start; log:" >&2
  cat "$dir/pulse.log" >&2
  stop
  return 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop [DIR]" >&2; exit 2 ;;
esac
