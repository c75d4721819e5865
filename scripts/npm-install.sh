#!/usr/bin/env bash
# Runs `npm ci` in frontend/ when the lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
stamp=node_modules/.wyk-lock-stamp
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
