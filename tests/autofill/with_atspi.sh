#!/bin/sh
# Runs the Atspi tests of the autofill test binary on a virtual X display, in a private D-Bus
# session with its own accessibility bus, with fresh home and runtime folders. Where the
# accessibility bus launcher is missing the tests run without it and skip, naming why.
#   with_atspi.sh <test_autofill>
set -eu
binary=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM AT_SPI_BUS_ADDRESS
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ] || ! command -v xvfb-run >/dev/null 2>&1; then
  echo "at-spi-bus-launcher or xvfb-run missing: the AT-SPI tests skip" >&2
  exec "$binary" --gtest_filter="Atspi*"
fi

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- sh -c '
  set -u
  "$2" --launch-immediately >"$1/bus.log" 2>&1 &
  bus=$!
  i=0
  until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then echo "accessibility bus did not start" >&2; cat "$1/bus.log" >&2; break; fi
    sleep 0.1
  done
  rc=0
  KELVORY_ATSPI=1 "$0" --gtest_filter="Atspi*" || rc=$?
  kill "$bus" 2>/dev/null || true
  exit $rc
' "$binary" "$tmp" "$launcher"
