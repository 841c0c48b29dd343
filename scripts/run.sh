#!/usr/bin/env bash
# Builds Kolvex and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$("$root/scripts/build.sh" | tail -n 1)
if [[ ! -x "$build/app/kolvex" ]]; then
  echo "The application was not built (see the build output above)." >&2
  exit 1
fi
exec "$build/app/kolvex" "$@"
