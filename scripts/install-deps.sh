#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quarn needs.
# Runs apt-get only when something is missing. The monitor's GUI tests run under
# Xvfb with a window manager (openbox), a tray host (trayer), xprop (x11-utils)
# and wmctrl; the fresh-install test reads access lists with getfacl (acl).
set -euo pipefail
packages=(build-essential cmake ninja-build ccache pkg-config git
          libpoco-dev libsqlite3-dev libwxgtk3.2-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          clang clang-format clang-tools lld libclang-rt-14-dev
          xvfb openbox trayer x11-utils wmctrl acl)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
