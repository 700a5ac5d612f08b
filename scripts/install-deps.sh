#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quarn needs.
# Runs apt-get only when something is missing.
set -euo pipefail
packages=(build-essential cmake ninja-build ccache pkg-config git
          libpoco-dev libsqlite3-dev libwxgtk3.2-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          clang clang-format clang-tools lld libclang-rt-14-dev
          xvfb)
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
