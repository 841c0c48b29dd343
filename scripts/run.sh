#!/usr/bin/env bash
# Builds Kolvex and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$("$root/scripts/build.sh" | tail -n 1)
if [[ ! -x "$build/app/kolvex" ]]; then
  echo "The application was not built (see the build output above)." >&2
  exit 1
fi
status=0
"$build/app/kolvex" "$@" || status=$?
if [[ $status -eq 1 && ! -f "$root/qml/Main.qml" ]]; then
  echo "The application has no main window yet: the view 'Main' is not written, so it" >&2
  echo "exits with code 1 after starting its services (see README, 'What does not work yet')." >&2
fi
exit $status
