#!/usr/bin/env bash
# Builds Kolvex and starts the application.
set -euo pipefail
build=$("$(dirname "$0")/build.sh" | tail -n 1)
if [[ -x "$build/app/kolvex" ]]; then
  exec "$build/app/kolvex" "$@"
fi
echo "Built the libraries, tests and benchmarks. The application has no window yet:"
echo "its entry point is not written (see README, 'What does not work yet')."
