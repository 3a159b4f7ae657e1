#!/bin/sh
# The real program's resident memory as users run it, driven from outside as the smoke tests
# drive it (tests/smoke/program_driver.sh: a virtual X display, a private D-Bus session with an
# unlocked keyring, fresh folders, keys and clicks through xdotool). Run by hand on an optimised
# build with the benchmarks (the bench preset), e.g.
#   cmake --preset bench && cmake --build build/bench --target kelvory program_vault_server close_window
#   bench/program_memory.sh server build/bench [items] [runs]
#       signed in to bench/program_vault_server's account of `items` logins (10,000), over TLS on
#       loopback: VmRSS on the sign-in page (before), with the list shown once the sync is in,
#       after a search, and a few seconds after the lock (Ctrl+L); VmHWM, the peak, before the
#       lock. Each of `runs` (3) runs starts afresh; then min / median / max of each figure.
#   bench/program_memory.sh standalone build/bench [items] [runs]
#       the same for a local vault made through the screens and filled with `items` logins and
#       notes by the independent peer (tests/smoke/memory_markers.py fill), unlocked on its
#       unlock screen (before), locked from the sidebar.
#   bench/program_memory.sh long-day build/bench [cycles] [items]
#       signed in as above to `items` logins (2,000), then `cycles` (300) times: two items
#       opened, their passwords shown and copied, locked with Ctrl+L, unlocked again; a moment
#       after each lock, one line per cycle: VmRSS, and apart its anonymous pages (RssAnon: the
#       heap, which a leak grows) and its file pages (RssFile: the libraries and fonts, which the
#       kernel drops and reads again as the machine's page cache needs), and VmHWM.
# Figures in MiB (KiB for the long day). The window positions clicked are those of the window's
# 1280 x 720 at the toolkit's scale 1.
set -eu
scenario=$1
case "$scenario" in
_server | _standalone | _long_day)
  # An inner scenario, started again by with_keyring_display: the program, close_window, tmp, ...
  kelvory=$2
  close_window=$3
  build=$(dirname "$kelvory")
  ;;
*)
  build=$(cd "$2" && pwd)
  # PROGRAM=kelvory_unwiped: the program without the wipe of freed memory, for a heap profiler
  # (LAUNCH="heaptrack -o <file>": the command the program is started under).
  kelvory="$build/${PROGRAM:-kelvory}"
  close_window=""
  for candidate in "$build/bench/close_window" "$build/tests/smoke/close_window"; do
    [ -x "$candidate" ] && close_window=$candidate && break
  done
  shift 2
  ;;
esac
here="$(cd "$(dirname "$0")" && pwd)/../tests/smoke"
# shellcheck source=../tests/smoke/program_driver.sh
. "$here/program_driver.sh"
launch=${LAUNCH:-}

email="ada@example.com"
server_password="bench password"
password="bench master password"
fake_server="$build/bench/program_vault_server"

# One field of /proc/<pid>/status in KiB (VmRSS, VmHWM).
status_kib() {
  awk -v field="$1:" '$1 == field { print $2 }' "/proc/$pid/status"
}
mib() {
  awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'
}

# Waits until the resident memory stays within 256 KiB for two seconds (a minute at most):
# the list is shown and the work the load started has ended.
settle() {
  last=$(status_kib VmRSS)
  calm=0
  i=0
  while [ $calm -lt 4 ] && [ $i -lt 120 ]; do
    sleep 0.5
    now=$(status_kib VmRSS)
    if [ $((now - last)) -lt 256 ] && [ $((last - now)) -lt 256 ]; then
      calm=$((calm + 1))
    else
      calm=0
    fi
    last=$now
    i=$((i + 1))
  done
}

# The median and the extremes of one column of the runs' figures.
#   summary <file> <column> <name>
summary() {
  sort -n -k "$2" "$1" | awk -v c="$2" -v name="$3" '
    { v[NR] = $c }
    END { printf "%-16s min %7.1f  median %7.1f  max %7.1f\n", name, v[1], v[int((NR + 1) / 2)], v[NR] }'
}

# Runs an inner scenario `runs` times, each on a display and in folders of its own, then sums up.
#   repeat <inner> <items> <runs>
repeat() {
  figures=$(mktemp)
  n=1
  while [ "$n" -le "$3" ]; do
    # Only the figures: daemons of the session write to the same output.
    "$0" "_run" "$build" "$1" "$2" | grep -E '^[0-9. ]+$' >>"$figures"
    n=$((n + 1))
  done
  echo "runs ($2 items): before, list shown, peak before the search, after the search, peak, after the lock, share (peak - before), peak from the vault shown on, its share"
  cat "$figures"
  summary "$figures" 1 "before"
  summary "$figures" 2 "list shown"
  summary "$figures" 3 "peak at the list"
  summary "$figures" 4 "after the search"
  summary "$figures" 5 "peak"
  summary "$figures" 6 "after the lock"
  summary "$figures" 7 "vault's share"
  summary "$figures" 8 "peak once shown"
  summary "$figures" 9 "its share"
  rm -f "$figures"
}

# One line of figures: before, list, peak at the list, search, peak, locked, share, the peak
# from the vault's screen on and its share.
figures_line() {
  echo "$(mib "$before") $(mib "$list") $(mib "$list_peak") $(mib "$searched") $(mib "$peak") $(mib "$locked")" \
    "$(mib $((peak - before))) $(mib "$shown_peak") $(mib $((shown_peak - before)))"
}

# The peak from the moment the vault's screen shows: the kernel's record of the peak (VmHWM) is
# set back to the resident memory now. It leaves out what the unlock itself held (the local
# vault's Argon2id key derivation takes 64 MiB for a moment).
# Sets unlock_peak to the peak so far.
reset_peak() {
  unlock_peak=$(status_kib VmHWM)
  echo 5 >"/proc/$pid/clear_refs"
}
larger() {
  if [ "$1" -gt "$2" ]; then echo "$1"; else echo "$2"; fi
}

# A click that waits less than click_at: the long day clicks six times a cycle.
tap() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.3
}

# The vault home's row (0, 1, ...; rows of 58 px from y = 92, left of the row's buttons) shown
# in the detail pane, its password shown (the eye) and copied (the button beside it).
open_show_and_copy() {
  tap 400 $((92 + $1 * 58))
  sleep 0.3
  tap 1206 201
  tap 1243 201
}

# The lock screen's password field has the focus; unlocked for the nth time.
#   unlock_server <n>
unlock_server() {
  type_text "$server_password"
  keys Return
  wait_for_log_count "[HomeRouter] showing VaultHomeShell" $(($1 + 1))
  sleep 1
}

case "$scenario" in
server | standalone)
  [ -x "$kelvory" ] && [ -n "$close_window" ] || fail "build kelvory, program_vault_server and close_window in $build"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  repeat "_$scenario" "${1:-10000}" "${2:-3}"
  ;;
long-day)
  [ -x "$kelvory" ] && [ -x "$fake_server" ] || fail "build kelvory and program_vault_server in $build"
  fresh_folders
  with_keyring_display _long_day "${1:-300}" "${2:-2000}"
  ;;
_run)
  # A run of its own: new folders, display and keyring.
  inner=$1
  fresh_folders
  with_keyring_display "$inner" "$2"
  ;;
_server)
  tmp=$4
  items=$5
  trap 'kill "${pid:-}" 2>/dev/null || true; stop_server' EXIT
  start_server "$items"
  start_window "$tmp/server.log"
  # The memory before the vault is read on the sign-in page, before anything is typed there.
  read_before() { before=$(status_kib VmRSS); }
  on_sign_in_page=read_before
  sign_in_to_server
  reset_peak
  settle
  list=$(status_kib VmRSS)
  list_peak=$(larger "$unlock_peak" "$(status_kib VmHWM)")
  keys ctrl+f
  type_text "Item 9999"
  settle
  searched=$(status_kib VmRSS)
  shown_peak=$(status_kib VmHWM)
  peak=$(larger "$unlock_peak" "$shown_peak")
  keys Escape ctrl+l
  wait_for_log "[HomeRouter] showing LockScreen"
  sleep 3
  locked=$(status_kib VmRSS)
  figures_line
  ;;
_standalone)
  tmp=$4
  items=$5
  trap 'kill "${pid:-}" 2>/dev/null || true' EXIT
  start_window "$tmp/create.log"
  create_standalone_vault
  close_and_wait
  /usr/bin/python3 "$here/memory_markers.py" fill "$XDG_DATA_HOME/kelvory" "$password" "$items" >/dev/null ||
    fail "no vault of $items items"
  start_window "$tmp/standalone.log"
  wait_for_log "[StandaloneGate] showing StandaloneUnlockScreen"
  sleep 1.5
  before=$(status_kib VmRSS)
  unlock_standalone
  reset_peak
  settle
  list=$(status_kib VmRSS)
  list_peak=$(larger "$unlock_peak" "$(status_kib VmHWM)")
  # The search field above the list.
  click_at 380 35
  type_text "Item 9999"
  settle
  searched=$(status_kib VmRSS)
  shown_peak=$(status_kib VmHWM)
  peak=$(larger "$unlock_peak" "$shown_peak")
  # The sidebar's last tile locks the local vault.
  click_at 109 689
  wait_for_log_count "[StandaloneGate] showing StandaloneUnlockScreen" 2
  sleep 3
  locked=$(status_kib VmRSS)
  figures_line
  ;;
_long_day)
  tmp=$4
  cycles=$5
  items=$6
  trap 'kill "${pid:-}" 2>/dev/null || true; stop_server' EXIT
  start_server "$items"
  start_window "$tmp/long-day.log"
  sign_in_to_server
  settle
  echo "cycle VmRSS RssAnon RssFile VmHWM (KiB, after the lock)"
  c=1
  while [ "$c" -le "$cycles" ]; do
    for row in 0 1; do
      open_show_and_copy "$row"
    done
    keys ctrl+l
    wait_for_log_count "[HomeRouter] showing LockScreen" "$c"
    sleep 1.5
    echo "$c $(status_kib VmRSS) $(status_kib RssAnon) $(status_kib RssFile) $(status_kib VmHWM)"
    unlock_server "$c"
    c=$((c + 1))
  done
  ;;
*)
  echo "usage: program_memory.sh server|standalone|long-day <build folder> [...]" >&2
  exit 2
  ;;
esac
