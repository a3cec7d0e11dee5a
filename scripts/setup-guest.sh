#!/usr/bin/env bash
# Installs what the test guest build and the QEMU recipe proof need, only when something is missing.
set -euo pipefail
packages=(
  # building the guest: a PE32+ compiler, the FAT/GPT/ISO tools and the image converter
  gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mtools dosfstools fdisk xorriso qemu-utils
  # the Linux test guest: its static helper (the guest's own packages are fetched, not installed)
  gcc libc6-dev
  # the desktop test guest: its root (debootstrap), its file system and modules' index
  debootstrap e2fsprogs kmod
  # running it: the machine (qemu-storage-daemon comes with it), the firmware, the TPM
  # (the NBD client is built into QEMU: qemu-block-extra is not needed)
  qemu-system-x86 ovmf swtpm swtpm-tools
  # reaching it: sockets, a VNC capture, and the interpreter the proof script uses for QMP
  socat vncsnapshot python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
# The Linux test guest's build fetches its packages with `apt-get download`: apt must know them.
if [ ${#missing[@]} -gt 0 ] || ! apt-cache show linux-image-amd64 shim-signed grub-efi-amd64-signed busybox-static >/dev/null 2>&1; then
  $sudo_cmd apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
