#!/usr/bin/env bash
# Builds the test guest (tests/guest) into OUT_DIR: guest.vhdx, guest.vhd, guest.raw, extra.iso, BOOTX64.EFI.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
out_dir=$1
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/guest" && pwd)"
# mkfs.fat and sfdisk live in sbin, which a user's PATH often lacks.
export PATH="$PATH:/usr/sbin:/sbin"

# tool -> the Debian package that brings it
declare -A tools=(
  [x86_64-w64-mingw32-gcc]=gcc-mingw-w64-x86-64-posix
  [mkfs.fat]=dosfstools
  [mmd]=mtools
  [mcopy]=mtools
  [sfdisk]=fdisk
  [qemu-img]=qemu-utils
  [xorriso]=xorriso
)
missing=()
source "$(dirname "${BASH_SOURCE[0]}")/guest-tools.sh"
require_guest_tools build-guest.sh

mkdir -p "$out_dir"
work="$(mktemp -d "$out_dir/.build-guest.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A PE32+ EFI application (subsystem 10) with its relocations, built without any C library or SDK header.
x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror \
  -ffreestanding -nostdinc -nostdlib -fno-stack-protector -fno-stack-check -mno-red-zone \
  -fno-asynchronous-unwind-tables -fno-builtin \
  -Wl,--subsystem,10 -Wl,-e,efi_main -Wl,--dynamicbase -Wl,--no-insert-timestamp -s \
  -o "$work/BOOTX64.EFI" "$source_dir/guest.c" "$source_dir/uart.c"

# 16 MiB GPT disk: one EFI System Partition (FAT16) from 1 MiB to 15 MiB. Fixed ids keep rebuilds alike.
disk_mib=16
esp_start=2048
esp_sectors=$(( (disk_mib - 2) * 2048 ))
truncate -s 0 "$work/guest.raw"
truncate -s "${disk_mib}M" "$work/guest.raw"
sfdisk --quiet "$work/guest.raw" <<EOF
label: gpt
label-id: 4B49564F-544F-5300-0000-000000000001
unit: sectors
start=$esp_start, size=$esp_sectors, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, uuid=4B49564F-544F-5300-0000-0000000000E5, name="EFI system partition"
EOF
truncate -s "$(( esp_sectors * 512 ))" "$work/esp.img"
mkfs.fat -F 16 -n KIVOTOS -i 4B565430 "$work/esp.img" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$work/esp.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/esp.img" "$work/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI
dd if="$work/esp.img" of="$work/guest.raw" bs=512 seek="$esp_start" conv=notrunc status=none

qemu-img convert -f raw -O vhdx "$work/guest.raw" "$work/guest.vhdx"
# force_size keeps the raw size; without it the VHD footer's CHS geometry rounds it.
qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$work/guest.raw" "$work/guest.vhd"

mkdir -p "$work/iso"
printf 'KIVOTOS EXTRA ISO\r\n' > "$work/iso/EXTRA.TXT"
# xorriso prints its banner on stderr whatever it is told; drop just that line.
xorriso -as mkisofs -quiet -V KIVOTOS_EXTRA -J -o "$work/extra.iso" "$work/iso" 2> >(sed "/^xorriso [0-9.]* : RockRidge/d; /^$/d" >&2)

for f in BOOTX64.EFI guest.raw guest.vhdx guest.vhd extra.iso; do
  mv -f "$work/$f" "$out_dir/$f"
done
echo "build-guest.sh: built $out_dir/{guest.vhdx,guest.vhd,guest.raw,extra.iso,BOOTX64.EFI}"
