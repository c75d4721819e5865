#!/usr/bin/env bash
# Runs `npm ci` in each Node package of the project when its lock file changed since the last install.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
for dir in frontend tests/desktop; do
  cd "$root/$dir"
  [ -f package-lock.json ] || continue
  stamp=node_modules/.wyk-lock-stamp
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    npm ci --no-audit --no-fund
    echo "$want" > "$stamp"
  fi
done
