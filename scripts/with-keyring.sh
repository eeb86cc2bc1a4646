#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret
# Service (gnome-keyring), so that the Secret Service keychain's tests run for
# real. HOME is a fresh temporary directory so that no real keyring is touched.
set -euo pipefail
if [[ "${QUORIN_IN_KEYRING_SESSION:-}" == 1 ]]; then
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" QUORIN_IN_KEYRING_SESSION=1
exec dbus-run-session -- bash -c '
  echo -n "quorin-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  export QUORIN_SECRET_SERVICE_AVAILABLE=1
  exec "$@"
' bash "$@"
