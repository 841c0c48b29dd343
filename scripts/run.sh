#!/usr/bin/env bash
# Builds Kolvex and starts the application. Installs missing Debian packages first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="${KOLVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
if [[ -x "$build/app/kolvex" ]]; then
  exec "$build/app/kolvex" "$@"
fi
echo "Built the libraries, tests and benchmarks. The application has no window yet:"
echo "its entry point is not written (see README, 'What does not work yet')."
