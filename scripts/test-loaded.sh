#!/usr/bin/env bash
# Runs the README's test command (scripts/test.sh) while every core is kept
# busy by other work: one busy loop per core, at the same priority as the
# tests, stopped when the run ends. A test whose verdict depends on the
# machine's speed fails here; CI runs the suite on a machine other work
# shares. Arguments go to scripts/test.sh (and from there to ctest), e.g.
#   scripts/test-loaded.sh -R 'settingsdialog|allocatorsettings' --repeat until-fail:3
# LOAD_LOOPS sets the number of loops (default: the number of cores).
set -euo pipefail
loops=${LOAD_LOOPS:-$(nproc)}
pids=()
stop_loops() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_loops EXIT
for _ in $(seq "$loops"); do
  (while :; do :; done) &
  pids+=("$!")
done
echo "test-loaded: ${loops} busy loops running; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$(dirname "$0")/test.sh" "$@"
