#!/bin/sh
# Runs the TrayHost tests of the settings test binary on a virtual X display whose tray host is
# trayer (the XEmbed system tray), in a private D-Bus session without a StatusNotifier watcher,
# with fresh home and runtime folders.
#   with_tray_host.sh <test_settings_ui>
set -eu
binary=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- sh -c '
  set -u
  trayer --edge top --align right --widthtype pixel --width 240 --height 32 --SetDockType true \
    --transparent false >"$1/trayer.log" 2>&1 &
  host=$!
  i=0
  until xdotool search --class trayer >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then echo "tray host did not start" >&2; cat "$1/trayer.log" >&2; exit 1; fi
    sleep 0.1
  done
  # The host has claimed the tray selection before the app asks for it.
  sleep 0.5
  rc=0
  QT_QPA_PLATFORM=xcb KELVORY_TRAY_HOST=1 "$0" --gtest_filter="TrayHost*" || rc=$?
  kill "$host" 2>/dev/null || true
  exit $rc
' "$binary" "$tmp"
