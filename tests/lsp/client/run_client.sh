#!/usr/bin/env bash
# Installs the protocol client library from the committed lock file into a folder of the build
# (once per lock file), then runs the client session against the yolt binary.
# Usage: run_client.sh BUILD_FOLDER YOLT_BINARY
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dest=$1
yolt=$2
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$here/client_session.mjs" "$dest/"
if ! cmp -s "$here/package-lock.json" "$dest/installed-lock.json" || [ ! -d "$dest/node_modules" ]; then
  rm -f "$dest/installed-lock.json"
  if ! (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
          --cache "$dest/.npm-cache" --fetch-retries=2 --fetch-retry-maxtimeout=20000 --fetch-timeout=120000); then
    # Without the package registry there is nothing to test with: report a skip, not a failure.
    if ! (cd "$dest" && npm ping --cache "$dest/.npm-cache" --fetch-timeout=30000 >/dev/null 2>&1); then
      echo "skipped: the package registry cannot be reached to install the client library"
      exit 77
    fi
    exit 1
  fi
  cp "$here/package-lock.json" "$dest/installed-lock.json"
fi
exec node "$dest/client_session.mjs" "$yolt"
