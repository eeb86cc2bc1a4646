#!/usr/bin/env bash
# Runs a command the way the desktop tests need it: inside a private D-Bus
# session bus with an unlocked Secret Service (gnome-keyring), and beside a
# second private bus exported as DBUS_SYSTEM_BUS_ADDRESS, where the tests
# start stand-ins for system services (logind, the low-memory monitor), and a
# private X display (Xvfb, 24-bit colour) exported as DISPLAY for the window
# tests (WAYLAND_DISPLAY is unset, so GTK uses that display). HOME and the
# XDG folders are fresh temporary directories, so that no real keyring,
# desktop entry or preference is touched. Nested calls run the command as it
# is.
set -euo pipefail
if [[ "${QUORIN_IN_TEST_SESSION:-}" == 1 ]]; then
  exec "$@"
fi
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" QUORIN_IN_TEST_SESSION=1
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$home"

# The display: the first free number from 90 on (no socket and no lock file
# of another server), with a cookie of its own in $HOME/.Xauthority. Xvfb
# writes its number on the -displayfd descriptor once it accepts clients.
xvfb_pid=""
stop_display() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$home"
}
trap stop_display EXIT
export XAUTHORITY="$home/.Xauthority"
: >"$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
unset WAYLAND_DISPLAY
for number in $(seq 90 199); do
  [[ -e "/tmp/.X11-unix/X$number" || -e "/tmp/.X$number-lock" ]] && continue
  xauth -q add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
  exec {ready}<> <(:)
  Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" -displayfd "$ready" \
    >"$home/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # The number, once the server answers; nothing when it could not start
  # (another one took the number in between).
  answered=""
  read -r -t 10 -u "$ready" answered || true
  exec {ready}>&-
  if [[ "$answered" == "$number" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=":$number"
    break
  fi
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
done
if [[ -z "${DISPLAY:-}" || -z "$xvfb_pid" ]]; then
  echo "with-test-session: no X display could be started (window tests will skip)" >&2
  unset DISPLAY
fi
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
