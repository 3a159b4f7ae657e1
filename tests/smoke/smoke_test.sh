#!/bin/sh
# Starts the real program the way a user does and watches it from outside, on a virtual X
# display with fresh XDG folders and a private D-Bus session:
#   smoke_test.sh starts <kelvory> <close_window>
#       a first start with an unlocked gnome-keyring: the window "Kelvory" at (10, 10), 1280 x
#       720, the introduction, closed through its window, exit code 0; then a second start with
#       the same folders on a bus without any Secret Service: the keyring error screen, exit 0
#   smoke_test.sh standalone <kelvory> <close_window>
#       a new user's way in, typed and clicked from outside with xdotool: the introduction, the
#       choice of a local vault, its creation, the open vault; closed, started again, unlocked
#   smoke_test.sh memory <kelvory> <close_window>
#       a local vault made as above, then replaced by one whose every text carries a marker
#       (tests/smoke/memory_markers.py); unlocked, its items opened, locked from the sidebar;
#       the process's memory read from outside while open (the markers are there) and a few
#       seconds after the lock (no marker anywhere)
#   smoke_test.sh no-display <kelvory> <close_window>
#       no X server to talk to: exit code 1, no crash
set -eu
scenario=$1
kelvory=$2
close_window=$3

fail() {
  echo "smoke: $*" >&2
  for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# Runs the program (from a symbolic link in another folder, started from a third: the data
# folder must come from the executable's own path) until its window shows, then checks it.
#   run_until_window <log file> <expected log line>
run_until_window() {
  start_window "$1"
  wait_for_log "$2"
  close_and_wait
}

# Starts the program and waits for its window: sets pid, wid and log.
start_window() {
  log=$1
  (cd "$tmp/cwd" && exec "$tmp/bin/kelvory") >"$log" 2>&1 &
  pid=$!
  wid=""
  i=0
  while [ $i -lt 300 ]; do
    wid=$(xdotool search --onlyvisible --pid "$pid" --name '^Kelvory$' 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.1
    i=$((i + 1))
  done
  [ -n "$wid" ] || fail "no visible window named Kelvory"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] || fail "window is ${WIDTH}x${HEIGHT}, not 1280x720"
  [ "$X" = 10 ] && [ "$Y" = 10 ] || fail "window is at ($X, $Y), not (10, 10)"
}

# Waits until the program has logged the line (a minute at most: the vault's key derivation
# is slow in a sanitizer build on a busy machine).
wait_for_log() {
  wait_for_log_count "$1" 1
}

# Waits until the program has logged the line at least n times.
wait_for_log_count() {
  expected=$1
  count=$2
  i=0
  while [ "$(grep -cF "$expected" "$log" || true)" -lt "$count" ]; do
    [ $i -lt 600 ] || fail "never logged $count times: $expected"
    kill -0 "$pid" 2>/dev/null || fail "the program ended before logging: $expected"
    sleep 0.1
    i=$((i + 1))
  done
}

# Clicks a point of the window (window coordinates).
click_at() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.6
}

# Reads the running program's memory from outside, as another process of the user can
# (/proc/PID/mem; what a core dump would hold), and counts the markers in it. A core dump
# (gdb's gcore) of a sanitizer build writes the sanitizer's reservations of terabytes too.
#   markers_in_memory <name>: prints the number of copies found
markers_in_memory() {
  /usr/bin/python3 "$markers" scan "$pid" "$prefix" >"$tmp/$1.hits" || true
  wc -l <"$tmp/$1.hits"
}

# The introduction, the choice of a local vault and its creation, typed from outside.
create_standalone_vault() {
  wait_for_log "[HomeRouter] showing OnboardingScreen"
  # No window manager: the keyboard goes where the input focus is put.
  xdotool windowfocus "$wid"
  sleep 0.5
  # The introduction's "Next" has the focus: four pages, then the mode choice.
  for _ in 1 2 3 4; do
    keys space
    sleep 0.6
  done
  wait_for_log "[HomeRouter] showing VaultModeChooserScreen"
  sleep 0.5
  # The second card is the local vault.
  keys Tab Tab space
  wait_for_log "[StandaloneGate] showing StandaloneCreateScreen"
  sleep 0.5
  # Neither field has the focus when the screen opens; Enter submits nothing there.
  keys Tab
  type_text "$password"
  keys Tab
  type_text "$password"
  keys Tab space
  wait_for_log "[HomeRouter] showing StandaloneVaultScreen"
}

# Closes the window as a user does and expects exit code 0.
close_and_wait() {
  "$close_window" "$wid" || fail "could not ask the window to close"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "exit code $rc after closing the window, not 0"
}

# Types into the focused window as a keyboard does (XTEST), with a short pause between keys
# so that each lands on the screen it is meant for.
keys() {
  xdotool key --delay 150 "$@"
}
type_text() {
  xdotool type --delay 60 "$1"
}

case "$scenario" in
starts | standalone | memory | no-display)
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp"; } || true' EXIT INT TERM
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmp" LANG=C.UTF-8 LC_ALL=C.UTF-8
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" \
    "$tmp/bin" "$tmp/cwd"
  chmod 700 "$XDG_RUNTIME_DIR"
  ln -s "$kelvory" "$tmp/bin/kelvory"
  ;;
esac

case "$scenario" in
starts)
  # No window manager on the display: the window keeps the place and size it asked for.
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" sh -c '
    set -eu
    dbus-run-session -- sh -c "printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"\$0\" _first \"\$@\"" "$0" "$@"
    dbus-run-session --config-file="$KELVORY_DBUS_NO_SERVICES" -- "$0" _second "$@"
  ' "$0" "$kelvory" "$close_window" "$tmp"
  ;;
standalone)
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" sh -c '
    set -eu
    dbus-run-session -- sh -c "printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"\$0\" _standalone \"\$@\"" "$0" "$@"
  ' "$0" "$kelvory" "$close_window" "$tmp"
  ;;
_standalone)
  tmp=$4
  password="smoke test master password"
  start_window "$tmp/create.log"
  create_standalone_vault
  close_and_wait
  ! grep -q "cannot start" "$tmp/create.log" || fail "the first start reported a start failure"

  # Started again: the unlock screen, its field focused, the vault opened with Enter.
  start_window "$tmp/unlock.log"
  wait_for_log "[StandaloneGate] showing StandaloneUnlockScreen"
  xdotool windowfocus "$wid"
  sleep 0.5
  type_text "$password"
  keys Return
  wait_for_log "[HomeRouter] showing StandaloneVaultScreen"
  close_and_wait
  ;;
memory)
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" sh -c '
    set -eu
    dbus-run-session -- sh -c "printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"\$0\" _memory \"\$@\"" "$0" "$@"
  ' "$0" "$kelvory" "$close_window" "$tmp"
  ;;
_memory)
  tmp=$4
  password="smoke test master password"
  markers="$(dirname "$0")/memory_markers.py"
  start_window "$tmp/create.log"
  create_standalone_vault
  close_and_wait
  prefix=$(/usr/bin/python3 "$markers" fill "$XDG_DATA_HOME/kelvory" "$password") || fail "no marked vault"

  start_window "$tmp/memory.log"
  wait_for_log "[StandaloneGate] showing StandaloneUnlockScreen"
  xdotool windowfocus "$wid"
  sleep 0.5
  type_text "$password"
  keys Return
  wait_for_log "[HomeRouter] showing StandaloneVaultScreen"
  sleep 1
  # Each of the five rows in turn, shown in the detail pane (rows of 60 px from y = 97 in the
  # list beside the sidebar, at the window's 1280 x 720).
  for row in 0 1 2 3 4; do
    click_at 380 $((97 + row * 60))
  done
  open=$(markers_in_memory open)
  [ "$open" -gt 0 ] || fail "no marker in the memory of the open vault: the scan sees nothing"
  # The sidebar's last tile locks the vault.
  click_at 109 689
  wait_for_log_count "[StandaloneGate] showing StandaloneUnlockScreen" 2
  sleep 3
  after=$(markers_in_memory locked)
  [ "$after" = 0 ] || fail "$after marker copies in memory after the lock: $(head -n 20 "$tmp/locked.hits")"
  close_and_wait
  ;;
_first | _second)
  tmp=$4
  if [ "$scenario" = _first ]; then
    run_until_window "$tmp/first.log" "[HomeRouter] showing OnboardingScreen"
    [ -f "$XDG_DATA_HOME/kelvory/secure_store.bin" ] || fail "the first start stored no settings"
    [ -d "$XDG_DATA_HOME/kelvory/databases" ] || fail "no databases folder"
    ! grep -q "cannot start" "$tmp/first.log" || fail "the first start reported a start failure"
    # The tray is on by default and this display has no tray host: the app runs on, and the
    # close above ended it instead of hiding it into a tray that is not there.
    ! grep -q "TrayService\] init failed" "$tmp/first.log" || fail "the tray could not be set up"
  else
    run_until_window "$tmp/second.log" "[Startup] cannot start: secure_store_unavailable"
    ! grep -q "HomeRouter" "$tmp/second.log" || fail "the app went on without a keyring"
  fi
  ;;
no-display)
  export DISPLAY=:9999 QT_QPA_PLATFORM=xcb
  rc=0
  (cd "$tmp/cwd" && exec "$tmp/bin/kelvory") >"$tmp/nodisplay.log" 2>&1 || rc=$?
  [ "$rc" = 1 ] || fail "exit code $rc without a display, not 1"
  grep -q "cannot create the app" "$tmp/nodisplay.log" || fail "no reason given"
  ;;
*)
  echo "usage: smoke_test.sh starts|standalone|memory|no-display <kelvory> <close_window>" >&2
  exit 2
  ;;
esac
