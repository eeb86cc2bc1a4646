#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when
# every package is already present, nothing is installed and apt is not run.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjavascriptcoregtk-4.1-dev
  libboost-json1.81-dev
  libgoogle-glog-dev libgflags-dev
  libdouble-conversion-dev
  libssl-dev
  libsecret-1-dev
  libsqlite3-dev
  libidn2-dev libglib2.0-dev libglib2.0-bin
  librust-url-dev
  libsoup-3.0-dev glib-networking openssl
  node-axios esbuild
  node-typescript
  libcurl4-openssl-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  python3-dbusmock libglib2.0-bin
  clang-format-14
  locales
  libgtk-4-dev libpango1.0-dev xvfb xauth xdotool fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locales the locale tests read (generated once; `locale -a` lists them
# as e.g. de_DE.utf8).
for name in de_DE en_US fr_CH; do
  if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
    $SUDO localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
