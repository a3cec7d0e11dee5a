#!/usr/bin/env bash
# Installs what the build and the tests need, only when something is missing.
set -euo pipefail
packages=(cmake ninja-build g++ nlohmann-json3-dev libgtest-dev libgmock-dev libpugixml-dev zlib1g-dev qemu-utils
  # the QEMU engine: the machine, its firmware, TPM and storage daemon; socat reaches a COM port
  qemu-system-x86 ovmf swtpm swtpm-tools qemu-block-extra socat python3-minimal)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
# The test guest's tools (a PE32+ compiler, FAT, GPT and ISO tools).
bash "$(dirname "$0")/setup-guest.sh"
