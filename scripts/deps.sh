#!/usr/bin/env bash
# Installs, on Debian 12, whatever of the game's build and test packages is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev libxmp-dev libenet-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsqlite3-dev libfontconfig-dev librsvg2-bin
  libssl-dev libpq-dev postgresql
  fonts-comfortaa fonts-sjfonts fonts-liberation2
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick python3-xlib iproute2 nftables conntrack stress-ng
  libmicrohttpd-dev
  dpkg-dev file desktop-file-utils appstream lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
