#!/usr/bin/env bash
# Builds Kolvex and runs every test under a virtual X server (real GL pixels
# through Mesa). Extra arguments go to ctest.
set -euo pipefail
build=$("$(dirname "$0")/build.sh" | tail -n 1)
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$(nproc)" "$@"
