#!/usr/bin/env bash
# Runs a command the way the desktop tests need it: inside a private D-Bus
# session bus with an unlocked Secret Service (gnome-keyring), and beside a
# second private bus exported as DBUS_SYSTEM_BUS_ADDRESS, where the tests
# start stand-ins for system services (logind, the low-memory monitor). HOME
# and the XDG folders are fresh temporary directories, so that no real
# keyring, desktop entry or preference is touched. Nested calls run the
# command as it is.
set -euo pipefail
if [[ "${QUORIN_IN_TEST_SESSION:-}" == 1 ]]; then
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" QUORIN_IN_TEST_SESSION=1
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$home"
# `dbus-run-session` ends the session bus (and whatever it started) when the
# command ends; the system stand-in bus is stopped by the inner shell.
set +e
dbus-run-session -- bash -c '
  set -u
  echo -n "quorin-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  export QUORIN_SECRET_SERVICE_AVAILABLE=1
  { read -r address; read -r pid; } < <(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1)
  export DBUS_SYSTEM_BUS_ADDRESS="$address" QUORIN_TEST_SYSTEM_BUS=1
  "$@"
  status=$?
  kill "$pid" 2>/dev/null
  exit "$status"
' bash "$@"
status=$?
exit "$status"
