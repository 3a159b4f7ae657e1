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
#       the process dumped with gdb's gcore while open (the markers are there) and a few
#       seconds after the lock (no marker anywhere)
#   smoke_test.sh server-memory <kelvory> <close_window> <fake_vault_server>
#       the same for the server vault: a new user's way to the server (its address and pin
#       typed into the server setup), signed in to the fake server's marked account, its items
#       opened, locked with the vault home's shortcut (Ctrl+L), dumped before and after
#   smoke_test.sh migration <kelvory> <close_window> <fake_vault_server>
#       a local vault with items and a folder moved to the server from the settings' data hub:
#       on the way the restore's file dialog, dismissed, after which no file the program wrote
#       (the toolkit's own settings included) is open to others; the hub's hint to the server
#       setup, the hub's own sign-in page, the confirmation; the server vault shows, the server
#       holds every item and the folder, and the next start is in server mode
#   With MEMORY_CHECK=unwiped the memory checks run the control program, the same app in a
#   program without the wipe of freed memory (kelvory_unwiped, built with the tests), and
#   expect copies after the lock instead: proof that the check can fail.
#   smoke_test.sh one-instance <kelvory> <close_window>
#       with a window manager (openbox) and a tray host (trayer): the first start's window
#       minimised, a second start on the same folders ends at once with exit code 0, and the
#       first window is shown again and focused; one process, one window and one tray icon
#       remain
#   smoke_test.sh no-display <kelvory> <close_window>
#       no X server to talk to: exit code 1, no crash
set -eu
scenario=$1
kelvory=$2
close_window=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=program_driver.sh
. "$here/program_driver.sh"

# Runs the program (from a symbolic link in another folder, started from a third: the data
# folder must come from the executable's own path) until its window shows, then checks it.
#   run_until_window <log file> <expected log line>
run_until_window() {
  start_window "$1"
  wait_for_log "$2"
  close_and_wait
}

# Starts a command with no capability at all, as a process of an ordinary user runs: root's
# processes read each other's memory through CAP_SYS_PTRACE, whatever their flags.
if [ "$(id -u)" -eq 0 ]; then
  capless="setpriv --bounding-set=-all --inh-caps=-all --"
else
  capless=""
fi


# Dumps the running program with gdb's gcore, as a debugger with the right to trace any process
# of the user (CAP_SYS_PTRACE: the program lets no other process attach), and counts the markers in the dump (UTF-8 and UTF-16). The dump goes to a
# private folder that is removed at once, under a cap on the file size: gdb writes reserved
# but untouched address space as zeros, terabytes in a sanitizer build, which lean_gcore.py
# leaves out (see there).
#   markers_in_dump <name>: prints the number of copies found; the copies go to <name>.hits
markers_in_dump() {
  dump=$(mktemp -d "$tmp/dump.XXXXXX")
  # ulimit -f counts 512-byte blocks in a POSIX shell.
  (
    ulimit -f $((dump_cap_mib * 2048))
    exec $dump_as gdb --nx --batch --readnever -iex "set debuginfod enabled off" -ex "set pagination off" \
      -ex "attach $pid" -ex "python CORE_FILE = '$dump/core'" -x "$here/lean_gcore.py" -ex detach -ex quit
  ) </dev/null >"$tmp/$1.gdb.txt" 2>&1 || true
  # A debugger that ended without detaching leaves the process stopped.
  kill -CONT "$pid" 2>/dev/null || true
  if [ ! -f "$dump/core" ] || ! grep -q "^lean_gcore: " "$tmp/$1.gdb.txt" ||
    grep -qi "failed to write\|file too large" "$tmp/$1.gdb.txt"; then
    ls -l "$dump" >&2
    cat "$tmp/$1.gdb.txt" >&2
    rm -rf "$dump"
    fail "gcore wrote no whole dump of the program (a cap of $dump_cap_mib MiB)"
  fi
  /usr/bin/python3 "$here/memory_markers.py" scan-core "$dump/core" "$prefix" >"$tmp/$1.hits" || true
  rm -rf "$dump"
  wc -l <"$tmp/$1.hits"
}

# The program is not dumpable: only root, or a debugger given CAP_SYS_PTRACE, attaches to it.
if [ "$(id -u)" -eq 0 ]; then dump_as=""; else dump_as="sudo -n"; fi

# Without the wipe of freed memory (MEMORY_CHECK=unwiped: the control program, which has
# neither the wipe nor, in a sanitizer build, the sanitizer's fill of freed blocks), the same
# check must find copies after the lock: proof that it can fail.
#   expect_after_lock <count>
expect_after_lock() {
  if [ "${MEMORY_CHECK:-}" = unwiped ]; then
    [ "$1" -gt 0 ] || fail "no marker copy after the lock even without the wipe: the check proves nothing"
    echo "smoke: without the wipe, $1 marker copies after the lock" >&2
  else
    [ "$1" = 0 ] || fail "$1 marker copies in memory after the lock: $(head -n 20 "$tmp/locked.hits")"
  fi
}


# The first window's state as the window manager keeps it: "hidden" (minimised) or "shown".
window_state_is() {
  if xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; then
    [ "$1" = hidden ]
  else
    [ "$1" = shown ] && xdotool search --onlyvisible --pid "$pid" --name '^Kelvory$' | grep -qx "$wid"
  fi
}
window_is_active() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$wid" ]
}

# The program's icons the tray host holds: its windows of the icon's size, embedded into the
# host's panel.
tray_icon_count() {
  xwininfo -root -tree | grep -c '("kelvory" "Kelvory")  22x30' || true
}
tray_icons() {
  [ "$(tray_icon_count)" = "$1" ]
}

# A dump of the sanitizer build holds about 520 MiB once the empty reservations are left out.
dump_cap_mib=2048

case "$scenario" in
starts | standalone | memory | server-memory | migration | one-instance | no-display)
  fresh_folders
  ;;
esac

case "$scenario" in
starts)
  # No window manager on the display: the window keeps the place and size it asked for.
  with_display sh -c '
    set -eu
    dbus-run-session -- sh -c "printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"\$0\" _first \"\$@\"" "$0" "$@"
    dbus-run-session --config-file="$KELVORY_DBUS_NO_SERVICES" -- "$0" _second "$@"
  ' "$0" "$kelvory" "$close_window" "$tmp"
  ;;
standalone)
  with_keyring_display _standalone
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
  unlock_standalone
  close_and_wait
  ;;
server-memory)
  with_keyring_display _server_memory "$4"
  ;;
migration)
  with_keyring_display _migration "$4"
  ;;
memory)
  with_keyring_display _memory
  ;;
_memory)
  tmp=$4
  password="smoke test master password"
  start_window "$tmp/create.log"
  create_standalone_vault
  close_and_wait
  prefix=$(/usr/bin/python3 "$here/memory_markers.py" fill "$XDG_DATA_HOME/kelvory" "$password") ||
    fail "no marked vault"

  start_window "$tmp/memory.log"
  unlock_standalone
  sleep 1
  # Each of the five rows in turn, shown in the detail pane (rows of 60 px from y = 97 in the
  # list beside the sidebar, at the window's 1280 x 720).
  for row in 0 1 2 3 4; do
    click_at 380 $((97 + row * 60))
  done
  open=$(markers_in_dump open)
  [ "$open" -gt 0 ] || fail "no marker in the dump of the open vault: the scan sees nothing"
  # The standalone vault locks from the sidebar's last tile: the tray's lock entry and the
  # lock shortcut belong to the server vault (the tray shows its locked menu here).
  click_at 109 689
  wait_for_log_count "[StandaloneGate] showing StandaloneUnlockScreen" 2
  sleep 3
  after=$(markers_in_dump locked)
  echo "smoke: standalone vault: $open marker copies while open, $after after the lock" >&2
  expect_after_lock "$after"
  close_and_wait
  ;;
_server_memory)
  tmp=$4
  fake_server=$5
  email="ada@example.com"
  server_password="smoke test server password"
  trap 'kill "${pid:-}" 2>/dev/null || true; stop_server' EXIT
  start_server marked
  start_window "$tmp/server-memory.log"
  sign_in_to_server
  sleep 2
  # Each of the five rows in turn, shown in the detail pane (rows of 58 px from y = 92 in the
  # list beside the sidebar, left of the login row's buttons).
  for row in 0 1 2 3 4; do
    click_at 400 $((92 + row * 58))
  done
  open=$(markers_in_dump open)
  [ "$open" -gt 0 ] || fail "no marker in the dump of the open vault: the scan sees nothing"
  # The vault home's lock shortcut, where the focus is (in the home).
  keys ctrl+l
  wait_for_log "[HomeRouter] showing LockScreen"
  sleep 3
  after=$(markers_in_dump locked)
  echo "smoke: server vault: $open marker copies while open, $after after the lock" >&2
  expect_after_lock "$after"
  close_and_wait
  ;;
_migration)
  tmp=$4
  fake_server=$5
  email="ada@example.com"
  server_password="smoke test server password"
  password="smoke test master password"
  trap 'kill "${pid:-}" 2>/dev/null || true; stop_server' EXIT
  start_server
  start_window "$tmp/create.log"
  create_standalone_vault
  close_and_wait
  prefix=$(/usr/bin/python3 "$here/memory_markers.py" fill "$XDG_DATA_HOME/kelvory" "$password") ||
    fail "no vault to migrate"

  start_window "$tmp/migration.log"
  unlock_standalone
  sleep 1
  # The header's gear opens the settings (their back arrow shows); the data hub is at their
  # end, above the danger zone's red line.
  click_at 196 27
  wait_for_pixel "the settings" "$wid" 27 27 "#1f1d25"
  n=0
  until /usr/bin/python3 "$here/window_pixel.py" "$wid" 640 581 "#eaadbe" >/dev/null; do
    [ $n -lt 20 ] || fail "the end of the settings never showed"
    xdotool mousemove --window "$wid" 640 400 click --repeat 60 --delay 10 5
    sleep 0.5
    n=$((n + 1))
  done
  # "Restore vault", confirmed with the keyboard (the focus starts on Cancel), opens the
  # toolkit's file dialog, dismissed with Escape: the settings the toolkit writes as it goes
  # (the folders browsed) are the user's alone, as is every file the program made so far.
  click_at 511 302
  dialog=$(window_named '^Restore vault\?')
  xdotool windowfocus "$dialog"
  sleep 0.5
  keys Tab space
  dialog=$(window_named '^Select vault backup')
  xdotool windowfocus "$dialog"
  sleep 0.5
  keys Escape
  wait_until "the file dialog's settings" test -f "$XDG_CONFIG_HOME/QtProject.conf"
  sleep 0.5
  open_files=$(find "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME/kelvory" "$TMPDIR" -type f -perm /077)
  [ -z "$open_files" ] || fail "files others can read: $(ls -l $open_files)"
  xdotool windowfocus "$wid"
  # "Migrate to server": no server is set up yet, and the hint's action leads to the setup.
  click_at 511 396
  wait_for_pixel "the hint to set up a server" "$wid" 600 690 "#312f38"
  click_at 857 675
  # Save, below the form and always in view (its strip starts under the pin's hint at 1280 x 720).
  wait_for_pixel "the server setup" "$wid" 600 640 "#615691"
  # The page opened over the settings: its fields clicked (the address, then the pin).
  click_at 634 175
  type_text "$server_url"
  click_at 634 520
  type_text "$server_pin"
  keys Return
  # Saved and back in the settings: "Migrate to server" again opens the hub's sign-in page.
  wait_for_pixel "the settings again" "$wid" 640 581 "#eaadbe"
  click_at 511 396
  # Its sign-in button, where it stands once the brand's artwork above the form has loaded.
  wait_for_pixel "the sign-in page" "$wid" 450 625 "#615691"
  click_at 640 420
  type_text "$email"
  click_at 620 503
  type_text "$server_password"
  keys Return
  wait_for_request "POST /identity/connect/token"
  # The confirmation is a window of its own above the settings, of a shade close to their
  # tiles below it (it is read from the whole display).
  wait_for_pixel "the confirmation" root 520 300 "#eae6f2" 2
  sleep 0.5
  click_at 726 372
  wait_for_log "[HomeRouter] showing VaultHomeShell"
  wait_for_request "GET /api/sync"
  sleep 2
  # Everything arrived, sealed with the account's key (opened by the independent peer).
  expected=$(printf '%s\n' "${prefix}card-name" "${prefix}identity-name" "${prefix}login-name" \
    "${prefix}note-name" "${prefix}ssh-name" "folder ${prefix}folder")
  got=$(/usr/bin/python3 "$here/memory_markers.py" received "$server_dir")
  [ "$got" = "$expected" ] || fail "the server received: $got"
  # The program is in server mode now, signed in: closed and started again, it offers the lock
  # screen of the server vault, not the local vault.
  close_and_wait
  start_window "$tmp/after.log"
  wait_for_log "[HomeRouter] showing LockScreen"
  close_and_wait
  ;;
one-instance)
  with_keyring_display _one_instance
  ;;
_one_instance)
  tmp=$4
  # The window manager and the tray host come before the app: the app looks for its tray once.
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm=$!
  trayer --edge top --align right --widthtype pixel --width 240 --height 32 --SetDockType true \
    --transparent false >"$tmp/trayer.log" 2>&1 &
  host=$!
  trap 'kill "${pid:-}" "${second:-}" "$host" "$wm" 2>/dev/null || true' EXIT
  i=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
    xdotool search --class trayer >/dev/null 2>&1; do
    [ $i -lt 100 ] || fail "no window manager or tray host"
    sleep 0.1
    i=$((i + 1))
  done
  sleep 0.5
  start_program "$tmp/first.log"
  wait_for_log "[HomeRouter] showing OnboardingScreen"
  wait_until "the tray icon" tray_icons 1
  # Minimised, as a user leaves it while it sits in the tray.
  xdotool windowminimize "$wid"
  wait_until "the window to be minimised" window_state_is hidden

  started=$(date +%s)
  (cd "$tmp/cwd" && exec "$tmp/bin/kelvory") >"$tmp/second.log" 2>&1 &
  second=$!
  i=0
  while kill -0 "$second" 2>/dev/null; do
    [ $i -lt 300 ] || fail "the second start did not end within 30 s"
    sleep 0.1
    i=$((i + 1))
  done
  rc=0
  wait "$second" || rc=$?
  second=""
  [ "$rc" = 0 ] || fail "the second start ended with exit code $rc, not 0"
  echo "smoke: the second start ended after about $(($(date +%s) - started)) s" >&2
  ! grep -q "HomeRouter" "$tmp/second.log" || fail "the second start showed screens of its own"

  # The first window is back and focused; nothing else of the second start remains.
  wait_until "the first window to be shown" window_state_is shown
  wait_until "the first window to be active" window_is_active
  windows=$(xdotool search --onlyvisible --name '^Kelvory$' | wc -l)
  [ "$windows" = 1 ] || fail "$windows windows named Kelvory, not 1"
  tray_icons 1 || fail "$(tray_icon_count) tray icons, not 1"
  kill -0 "$pid" || fail "the first start ended"
  close_and_wait
  ;;
_first | _second)
  tmp=$4
  if [ "$scenario" = _first ]; then
    # With the desktop's usual core setting, and as an ordinary user's process: a crash writes
    # no core file, and another process of the user with the same rights as the program can
    # neither attach to it nor read its memory, while it reads a process like it that allows it.
    ulimit -S -c unlimited
    launch=$capless
    start_window "$tmp/first.log"
    launch=""
    wait_for_log "[HomeRouter] showing OnboardingScreen"
    grep -Eq "^Max core file size +0 " "/proc/$pid/limits" || fail "the program may write a core file"
    $capless sleep 60 &
    control=$!
    sleep 0.3
    $capless cat "/proc/$control/environ" >/dev/null || fail "a process like the program was not readable"
    kill "$control"
    ! $capless cat "/proc/$pid/environ" >/dev/null 2>&1 || fail "another process of the user can read the program's memory"
    close_and_wait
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
  echo "usage: smoke_test.sh starts|standalone|memory|server-memory|migration|one-instance|no-display <kelvory> <close_window> [<fake_vault_server>]" >&2
  exit 2
  ;;
esac
