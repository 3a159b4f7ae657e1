#!/bin/sh
# Runs a command in a private D-Bus session with its own home and data folders, so a test of
# the secret store never touches the user's keyring and never opens a prompt on a screen.
#   with_keyring.sh <command...>               with an unlocked gnome-keyring (Secret Service)
#   with_keyring.sh --no-keyring <command...>  with a bus that offers no Secret Service at all
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=keyring
if [ "${1:-}" = "--no-keyring" ]; then
  mode=none
  shift
fi
tmp=$(mktemp -d)
# The keyring daemon leaves when its bus does; give it a moment before the folder goes.
cleanup() { rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null; } || true; }
trap cleanup EXIT INT TERM
# Without a display nothing can prompt; without the user's bus nothing reaches their keyring.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
rc=0
if [ "$mode" = keyring ]; then
  dbus-run-session -- sh -c 'printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
    sh "$@" || rc=$?
else
  # A bus without service folders: nothing can be started on demand.
  dbus-run-session --config-file="$here/dbus-no-services.conf" -- "$@" || rc=$?
fi
exit $rc
