#!/usr/bin/env bash
# Runs every test layer: C++ unit, C++ integration (with a headless PulseAudio server), web unit,
# browser end-to-end and desktop end-to-end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${1:-build}"
cd "$root"

step() { printf '\n==== %s ====\n' "$*"; }

step "C++ unit tests"
ctest --test-dir "$build" -L unit --output-on-failure -j "$(nproc)"

step "C++ integration tests"
pulse_dir=$(mktemp -d /tmp/wyk-pulse.XXXXXX)
eval "$(scripts/pulse-test-server.sh start "$pulse_dir")"
trap 'scripts/pulse-test-server.sh stop "$pulse_dir" || true' EXIT
ctest --test-dir "$build" -L integration --output-on-failure -j 4
# The real-time audio tests run alone: other load on the machine starves their sources.
ctest --test-dir "$build" -L audio --output-on-failure -j 1
scripts/pulse-test-server.sh stop "$pulse_dir"
trap - EXIT

step "Web lint"
(cd frontend && npm run lint)

step "Web unit tests"
(cd frontend && npm test)

# The end-to-end files run in shards, each file in a network namespace of its own (see scripts/shards.mjs);
# the last run's durations, kept in the build folder, start the longest files first.
step "Browser end-to-end tests"
WYK_STANDIN="$build/bundled-resources/python-backend/main/main" \
  node scripts/shards.mjs browser --times "$build/test-times/browser.json"

step "Desktop end-to-end tests"
WYK_BIN="$build/wyk" node scripts/shards.mjs desktop --times "$build/test-times/desktop.json"
