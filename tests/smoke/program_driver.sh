# The smoke tests' way of driving the real program from outside, sourced by
# tests/smoke/smoke_test.sh and bench/program_memory.sh: a virtual X display with a private D-Bus
# session and an unlocked keyring, fresh XDG folders, the program started from a link, keys and
# clicks through xdotool (XTEST), the fake vault server, and waits on the program's log, on
# the server's request log and on pixels of the window.
#
# The sourcing script sets here (this folder), kelvory and close_window; the functions set and
# use tmp, pid, wid and log (see each), and the server's functions fake_server, email and
# server_password. fail reports and exits.

# Fresh folders for one run in a new temporary folder (tmp), removed at the end, and the
# program linked from there.
fresh_folders() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp"; } || true' EXIT INT TERM
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmp" LANG=C.UTF-8 LC_ALL=C.UTF-8
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" \
    "$tmp/bin" "$tmp/cwd"
  chmod 700 "$XDG_RUNTIME_DIR"
  ln -s "$kelvory" "$tmp/bin/kelvory"
}

fail() {
  echo "smoke: $*" >&2
  for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}


# Starts the program and waits for its window: sets pid, wid and log.
start_window() {
  start_program "$1"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] || fail "window is ${WIDTH}x${HEIGHT}, not 1280x720"
  [ "$X" = 10 ] && [ "$Y" = 10 ] || fail "window is at ($X, $Y), not (10, 10)"
}

# Starts the program and waits for its window wherever it shows: sets pid, wid and log.
start_program() {
  log=$1
  (cd "$tmp/cwd" && exec ${launch:-} "$tmp/bin/kelvory") >"$log" 2>&1 &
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
}

# Waits until the program has logged the line (a minute at most: the vault's key derivation
# is slow in a sanitizer build on a busy machine).
wait_for_log() {
  wait_for_log_count "$1" 1
}

# Waits until the program has logged the line at least n times.
wait_for_log_count() {
  wait_until "logging $2 times: $1" logged_at_least "$1" "$2"
}
logged_at_least() {
  [ "$(grep -cF "$1" "$log" || true)" -ge "$2" ]
}

# Runs a check every tenth of a second until it succeeds, a minute at most, while the program
# runs on.
#   wait_until <what it waits for> <command> [<argument>...]
wait_until() {
  what=$1
  shift
  i=0
  until "$@"; do
    [ $i -lt 600 ] || fail "waited a minute in vain for $what"
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $what"
    sleep 0.1
    i=$((i + 1))
  done
}

# Clicks a point of the window (window coordinates).
click_at() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.6
}

# The introduction's four pages, up to the mode choice.
through_introduction() {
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
}

# The introduction, the choice of a local vault and its creation, typed from outside.
create_standalone_vault() {
  through_introduction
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

# Starts the fake vault server (the fourth argument) in a folder of its own and waits until it
# listens: sets server_dir, server_pid, server_url, server_pin and, with "marked", prefix.
#   start_server [marked | <the server's own arguments>]
start_server() {
  server_dir="$tmp/server"
  mkdir -p "$server_dir"
  KELVORY_SOURCE_DIR="$here/../.." "$fake_server" "$server_dir" "$email" "$server_password" "$@" \
    >"$tmp/server.log" 2>&1 &
  server_pid=$!
  i=0
  while [ ! -f "$server_dir/server.json" ]; do
    [ $i -lt 600 ] || fail "the fake server never listened"
    kill -0 "$server_pid" 2>/dev/null || fail "the fake server ended before listening"
    sleep 0.1
    i=$((i + 1))
  done
  server_url=$(server_value url)
  server_pin=$(server_value pin)
  [ "${1:-}" != marked ] || prefix=$(server_value prefix)
}
server_value() {
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
    "$server_dir/server.json" "$1"
}
stop_server() {
  [ -n "${server_pid:-}" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

# Waits for a visible window of the program whose title matches the pattern and prints its id.
window_named() {
  pattern=$1
  wait_until "a window named $pattern" window_shows
  echo "$named"
}
window_shows() {
  named=$(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null | head -n 1)
  [ -n "$named" ]
}

# Waits until the fake server has received the request ("GET /api/sync", say).
wait_for_request() {
  wait_until "the server to receive $1" received "$1"
}
received() {
  grep -qxF "$1" "$server_dir/requests.log" 2>/dev/null
}

# Waits until a pixel of the window (or of "root", the whole display) has one of the colours:
# pages pushed inside the window log nothing that would say they show.
#   wait_for_pixel <what> <window> <x> <y> <#rrggbb>...
wait_for_pixel() {
  what=$1
  win=$2
  px=$3
  py=$4
  shift 4
  i=0
  until colour=$(/usr/bin/python3 "$here/window_pixel.py" "$win" "$px" "$py" "$@" 2>&1); do
    [ $i -lt 150 ] || fail "$what never showed (the pixel at ($px, $py) is $colour)"
    kill -0 "$pid" 2>/dev/null || fail "the program ended before $what showed"
    sleep 0.2
    i=$((i + 1))
  done
}

# The server's address and certificate pin typed into the server setup screen (its address
# field has the focus), then saved with Enter.
fill_server_setup() {
  type_text "$server_url"
  # The address, the network scan, the outside address, the pin.
  keys Tab Tab Tab
  type_text "$server_pin"
  keys Return
}

# Runs a command on a virtual X display of its own. Xvfb picks a free display number itself
# and says which once it is ready: a number found free beforehand (xvfb-run -a) can be taken
# by another run starting at the same moment, whose server then gets this run's clients.
with_display() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.txt" &
  xvfb=$!
  i=0
  until [ -s "$tmp/display" ]; do
    [ $i -lt 300 ] && kill -0 "$xvfb" 2>/dev/null || { cat "$tmp/xvfb.txt" >&2; fail "Xvfb did not start"; }
    sleep 0.1
    i=$((i + 1))
  done
  rc=0
  DISPLAY=":$(cat "$tmp/display")" "$@" || rc=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  return $rc
}

# Runs an inner scenario of this script on a display of its own, in a private D-Bus session
# with an unlocked keyring.
#   with_keyring_display <inner scenario> [<extra argument>...]
with_keyring_display() {
  inner=$1
  shift
  with_display sh -c '
    set -eu
    dbus-run-session -- sh -c "printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"\$0\" \"\$@\"" "$0" "$@"
  ' "$0" "$inner" "$kelvory" "$close_window" "$tmp" "$@"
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

# A new user's way to the server from the introduction (the program started, the server
# running): the mode choice, the server setup, the sign-in; returns once the vault home shows
# and the first sync was asked for. A command named by on_sign_in_page runs on the sign-in page
# before anything is typed there.
sign_in_to_server() {
  through_introduction
  # The first card is the server.
  keys Tab space
  wait_for_log "[HomeRouter] showing ServerSetupScreen"
  sleep 0.5
  fill_server_setup
  wait_for_log "[HomeRouter] showing LoginScreen"
  sleep 0.5
  ${on_sign_in_page:-true}
  type_text "$email"
  keys Return
  type_text "$server_password"
  keys Return
  wait_for_log "[HomeRouter] showing VaultHomeShell"
  wait_for_request "GET /api/sync"
}

# The local vault's unlock screen, its field focused, the vault opened with Enter (password).
unlock_standalone() {
  wait_for_log "[StandaloneGate] showing StandaloneUnlockScreen"
  xdotool windowfocus "$wid"
  sleep 0.5
  type_text "$password"
  keys Return
  wait_for_log "[HomeRouter] showing StandaloneVaultScreen"
}
