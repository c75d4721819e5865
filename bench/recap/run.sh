#!/usr/bin/env bash
# Builds the fixture and runs the capture benchmarks.   bench/recap/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cmake --build "$build" -j4 --target wyk_recap_bench wyk_backend >/dev/null
fixture="$build/bench-recap-fixture"
[ -f "$fixture/far.wav" ] && [ -f "$fixture/near.wav" ] || "$here/make_fixture.sh" "$fixture" >/dev/null
bin=$(find "$build" -name wyk_recap_bench -type f -perm -u+x | head -1)
WYK_RECAP_FIXTURE="$fixture" "$bin" --benchmark_counters_tabular=true 2>/dev/null
