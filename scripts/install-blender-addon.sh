#!/bin/sh
# Installs the Zarnith add-on into the current user's Blender, enables it and
# saves Blender's preferences, so that Blender registers with Zarnith from
# its next start on. Uses the `blender` on PATH, or the one BLENDER names.
#   install-blender-addon.sh            install (or update) and enable
#   install-blender-addon.sh --remove   disable and remove
set -eu

# Where the add-on's files are: `cmake --install` writes the installed
# folder into this line of the installed copy; in the source tree it stays
# empty and the files are beside this script's folder.
addon_root=""
if [ -z "$addon_root" ]; then
    addon_root=$(cd "$(dirname "$0")/.." && pwd)/blender
fi

action=install
case "${1:-}" in
    "") ;;
    --remove) action=remove ;;
    -h|--help)
        sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
        exit 0 ;;
    *)
        echo "usage: $0 [--remove]" >&2
        exit 2 ;;
esac

if [ ! -f "$addon_root/install_addon.py" ] || [ ! -f "$addon_root/zarnith/__init__.py" ]; then
    echo "error: the Zarnith add-on is not in $addon_root." >&2
    exit 1
fi

blender=${BLENDER:-}
if [ -z "$blender" ]; then
    blender=$(command -v blender || true)
fi
if [ -z "$blender" ] || [ ! -x "$blender" ]; then
    if [ -n "${BLENDER:-}" ]; then
        echo "error: BLENDER names $BLENDER, which is not a program that can be run." >&2
    else
        echo "error: no Blender found: there is no 'blender' on PATH." >&2
    fi
    echo "Install Blender 3.4 or later (Debian: sudo apt install blender python3-numpy)," >&2
    echo "or name it: BLENDER=/path/to/blender $0" >&2
    exit 1
fi

echo "Using Blender: $blender"
if [ "$action" = install ]; then
    set -- install "$addon_root/zarnith"
else
    set -- remove
fi
# Not --factory-startup: the user's own preferences are the ones saved.
if ! output=$("$blender" -b -noaudio --python-exit-code 1 \
        --python "$addon_root/install_addon.py" -- "$@" 2>&1); then
    printf '%s\n' "$output" | grep -v '^$' | tail -n 20 >&2
    echo "error: Blender could not $action the add-on (see above)." >&2
    exit 1
fi
printf '%s\n' "$output" | grep -e '^Installed ' -e '^Enabled ' -e '^Removed ' -e '^The Zarnith ' \
    -e '^Restart ' || true
if [ "$action" = install ]; then
    echo "Start Blender (its window) and it registers with Zarnith; the add-on's status is in"
    echo "Blender's Preferences > Add-ons > Zarnith."
fi
