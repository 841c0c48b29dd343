#!/usr/bin/env bash
# Builds Kolvex and runs every test under a virtual X server (real GL pixels
# through Mesa). Extra arguments go to ctest.
set -euo pipefail
build=$("$(dirname "$0")/build.sh" | tail -n 1)
cd "$build"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$(nproc)" "$@" \
  || status=$?
# Qt Test counts a skipped function as passed, so name them. CI has a display
# and runs as root: nothing there has a reason to skip, and a skip fails it.
skipped=$(grep -h '^SKIP   :' Testing/Temporary/LastTest.log || true)
if [[ -n "$skipped" ]]; then
  echo "Skipped test functions:"
  echo "$skipped"
  if [[ -n "${CI:-}" ]]; then
    echo "CI runs every test: a skipped one fails it."
    status=1
  fi
fi
# The failed checks again at the end, where a shortened log still shows them.
failed=$(grep -h -A3 '^FAIL!  :' Testing/Temporary/LastTest.log || true)
if [[ -n "$failed" ]]; then
  echo "Failed test functions:"
  echo "$failed" | tail -n 60
fi
exit "$status"
