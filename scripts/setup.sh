#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  clang-14 libclang-rt-14-dev llvm-14
  libcurl4-openssl-dev libcairo2-dev libx11-dev libssl-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev
  xvfb x11-utils xdotool imagemagick
  dmidecode pciutils pci.ids i2c-tools acpica-tools cpuid edid-decode
  lm-sensors
  curl python3
  chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
