#!/usr/bin/env bash
# Runs the benchmarks: asset serving, the shell's desktop figures, and the capture pipeline.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${1:-build}"
echo "== Stand-in backend (/health with 200 idle connections, per-client connection caps)"
"$build/bench/backend/wyk_standin_bench" "$build/bundled-resources/python-backend/main/main" 3
echo "== Document index (10,000 files, about 200 MB)"
"$build/bench/backend/wyk_docs_index_bench" 10000 20000
echo "== Line diff (two 20,000-line files; 2,000 against 2,000 at the cell cap): time, and peak memory per run"
(cd "$root/frontend" && npx vitest bench --run src/features/git/diff.bench.ts)
(cd "$root/frontend" && node src/features/git/diff-bench.mjs)
echo "== Asset serving"
"$build/bench/shell/wyk_shell_bench" --benchmark_min_time=0.5
unset DISPLAY
source "$root/scripts/xvfb.sh"
echo "== Shell (invoke round trip, start-up, memory, idle CPU signed in), each beside the bare WebKitGTK programs"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node bench.mjs 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Chat (a 20,000-word scripted answer at 200 chunks/s in WebKitGTK)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node chat-bench.mjs stream 20000 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Chat (the same stream's text in a bare WebKitGTK view: the platform's share, for reference)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node chat-bench.mjs bare 20000 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Chat (opening a stored conversation of 500 mixed messages in WebKitGTK)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node chat-bench.mjs open 500 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Agent (a read_file call's result after the model's call ended, in the stand-in; a 50-step run's page tasks in WebKitGTK)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node agent-bench.mjs 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Typing (200 keys at 30 a second into the composer, 500 messages open; beside a bare text area)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node chat-bench.mjs typing 500 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Message view (gallery render, 200 highlighted code blocks; the web build needs VITE_WYK_DEV_GALLERY=1)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node messages-bench.mjs 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Line diff in WebKitGTK (two 20,000-line files opened from the git panel: first rows, all rows, stall, web process peak)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node diff-bench.mjs 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
echo "== Recaps (a one-hour recording's page with 10,000 transcript lines; the list with 1,000 recaps)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node recap-bench.mjs 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
(cd "$root/frontend" && npx vitest bench --run src/features/recap/listRules.bench.ts)
echo "== Voice (microphone to caption through dictation; web process CPU with the microphone sense on)"
(cd "$root/tests/desktop" && WYK_BIN="$build/wyk" dbus-run-session -- node voice-bench.mjs 5 2>&1 | grep -v '^dbus-daemon\|SpiRegistry')
if [ -x "$root/bench/recap/run.sh" ]; then
  echo "== Capture pipeline"
  "$root/bench/recap/run.sh" "$build"
fi
