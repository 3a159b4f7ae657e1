#!/usr/bin/env bash
# Runs the Windows tests (runner_tests.exe, which also starts kelvory.exe) under wine on a
# private display and a private wine prefix in the build folder.
set -euo pipefail
build="$1"
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
# A crash must end the run, not wait in the debugger; the prefix needs no .NET or HTML engine.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all
log="$build/wine-output.log"
: >"$log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first start creates the prefix; its noise goes to the log file (a pipe would hang).
  wineboot -i >>"$log" 2>&1 || true
  wineserver -w
fi
if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg"; then
  # Without a window manager, wine waits 2 s on every shown window it destroys unless it leaves
  # window management to itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$log" 2>&1
  wineserver -w
fi
result="$build/runner_tests.out"
status=0
# Large enough for a 1920 x 1080 window at 144 DPI.
xvfb-run -a -s "-screen 0 2560x1600x24" wine "$build/runner_tests.exe" ${KELVORY_TEST_FILTER:-} \
  >"$result" 2>>"$log" || status=$?
wineserver -k 2>/dev/null || true
cat "$result"
tail -n 1 "$result" | tr -d '\r' | grep -Eq '^[0-9]+ passed, 0 failed$' || { echo "[wine] see $log" >&2; exit 1; }
exit "$status"
