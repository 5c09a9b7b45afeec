#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Tarvex needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6: Core, Gui, Widgets, Network, Test (qt6-base-dev), Bluetooth (qt6-connectivity-dev), Svg
  qt6-base-dev qt6-base-dev-tools qt6-connectivity-dev qt6-svg-dev libgl-dev
  # device messages, the USB device channel, the framework archive
  zlib1g-dev libsimdjson-dev libusbmuxd-dev libminizip-dev
  # fonts standing in for Helvetica Neue and Monaco
  fonts-inter fonts-dejavu-core fontconfig
  # the move-to-Applications prompt asks for an administrator's authorization through pkexec
  pkexec
  # tests: archives made with Info-ZIP and Python, a test certificate, the offscreen platform
  zip unzip python3 openssl ca-certificates libfontconfig1 libxkbcommon0
  # tests: a private D-Bus daemon standing in for a system bus without BlueZ
  dbus-daemon
  # the format check (scripts/check-format.sh)
  clang-format
  # the build with a second compiler (scripts/test-clang.sh)
  clang
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
