#!/usr/bin/env bash
# The long run of the randomized rescan test, outside CI: the seeds FIRST to
# FIRST+COUNT-1 (each on every test library, with and without removals),
# spread over JOBS processes. Prints every failing row with its seed; a seed
# replays with KOLVEX_RESCAN_SEED=<seed>. With ROWS=removals, only the runs
# with removals. Usage:
#   [ROWS=removals] scripts/rescan-seeds.sh FIRST COUNT [JOBS] [BUILD_DIR]
set -euo pipefail
first=${1:?first seed}
count=${2:?number of seeds}
jobs=${3:-3}
build=${4:-$(dirname "$0")/../build}
test=$(find "$build" -name tst_rescan -type f -perm -u+x | head -n 1)
[[ -n "$test" ]] || { echo "tst_rescan not built under $build" >&2; exit 2; }
logs=$(mktemp -d)
per=$(( (count + jobs - 1) / jobs ))
pids=()
for (( j = 0; j < jobs; ++j )); do
  start=$(( first + j * per ))
  n=$(( count - j * per < per ? count - j * per : per ))
  (( n > 0 )) || break
  KOLVEX_RESCAN_SEED_RANGE="$start:$n${ROWS:+:$ROWS}" QT_QPA_PLATFORM=offscreen \
    "$test" incrementalEqualsFull >"$logs/$j.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
grep -h '^FAIL!' "$logs"/*.log || true
grep -h '^Totals' "$logs"/*.log
echo "Logs: $logs"
exit "$status"
