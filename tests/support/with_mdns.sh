#!/bin/sh
# Runs a test binary in a network namespace of loopback only, with a private system D-Bus and Avahi
# daemon (or without either).
# Runs a command inside a network namespace of its own, where only loopback exists, with a
# private system D-Bus and a private Avahi daemon on loopback: mDNS tests meet a real
# responder, and nothing they send can leave the machine.
#   with_mdns.sh <command...>              with the Avahi daemon (host name "kelvory-test")
#   with_mdns.sh --no-daemon <command...>  with a system bus on which no Avahi daemon runs
#   with_mdns.sh --no-bus <command...>     with no system bus at all
# The command sees KELVORY_MDNS_NAMESPACE=1 and KELVORY_MDNS_RESPONDER=avahi or none.
set -eu
if [ "${KELVORY_MDNS_NAMESPACE:-}" != "1" ]; then
  export KELVORY_MDNS_NAMESPACE=1
  # A mount namespace too: the daemon's pid file lives under a /run of our own.
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net --mount -- "$0" "$@"
  fi
  exec unshare --user --map-root-user --net --mount -- "$0" "$@"
fi

mode=daemon
case "${1:-}" in
  --no-daemon) mode=bus; shift ;;
  --no-bus) mode=none; shift ;;
esac

ip link set lo up
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/avahi-daemon
tmp=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

export KELVORY_MDNS_RESPONDER=none
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/no_bus_here"

if [ "$mode" != none ]; then
  cat > "$tmp/bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$tmp/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOC
  pids="$pids $(dbus-daemon --config-file="$tmp/bus.conf" --fork --print-pid)"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/system_bus_socket"
fi

if [ "$mode" = daemon ]; then
  cat > "$tmp/avahi.conf" <<EOC
[server]
host-name=kelvory-test
use-ipv4=yes
use-ipv6=yes
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOC
  avahi-daemon -f "$tmp/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$tmp/avahi.log" 2>&1 &
  pids="$pids $!"
  i=0
  until grep -q "Server startup complete" "$tmp/avahi.log"; do
    i=$((i + 1))
    if [ $i -gt 150 ]; then
      echo "with_mdns.sh: avahi-daemon did not start" >&2
      cat "$tmp/avahi.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  export KELVORY_MDNS_RESPONDER=avahi
fi

rc=0
"$@" || rc=$?
exit $rc
