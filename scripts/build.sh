#!/usr/bin/env bash
# Installs missing Debian packages, then configures and builds Kolvex with all
# cores. Prints the build folder on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
build="${KOLVEX_BUILD_DIR:-$root/build}"
# Ninja for a new build folder; an existing one keeps the generator it was made with.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$build" --parallel "$(nproc)" >&2
echo "$build"
