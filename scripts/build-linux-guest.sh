#!/usr/bin/env bash
# Builds the Linux test guest (tests/linuxguest) into OUT_DIR from Debian's packages only:
# linux.vhdx and linux.raw (the boot disk), linux-tampered.vhdx (the same with one byte of the
# kernel changed) and install.iso (the installer). The packages are fetched with
# `apt-get download` into OUT_DIR/debs once and unpacked with `dpkg-deb -x`; nothing is installed.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
mkdir -p "$1"
out_dir=$(cd "$1" && pwd)
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/linuxguest" && pwd)"
export PATH="$PATH:/usr/sbin:/sbin"

declare -A tools=(
  [gcc]=gcc
  [apt-get]=apt
  [dpkg-deb]=dpkg
  [mkfs.fat]=dosfstools
  [mmd]=mtools
  [mcopy]=mtools
  [qemu-img]=qemu-utils
  [xorriso]=xorriso
)
missing=()
[ -e /usr/lib/x86_64-linux-gnu/libc.a ] || missing+=("libc.a (package libc6-dev)")
source "$(dirname "${BASH_SOURCE[0]}")/guest-tools.sh"
require_guest_tools build-linux-guest.sh

# linux-image-amd64 only depends on the kernel of the day; that package holds the signed kernel.
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1)
if [ -z "$kernel_package" ]; then
  echo "build-linux-guest.sh: apt knows no linux-image-amd64; run apt-get update" >&2
  exit 1
fi
packages=(shim-signed grub-efi-amd64-signed "$kernel_package" busybox-static)

mkdir -p "$out_dir/debs"
for package in "${packages[@]}"; do
  if ! compgen -G "$out_dir/debs/${package}_*.deb" >/dev/null; then
    # As root apt fetches as the _apt user, who may not write here; the folder is ours anyway.
    (cd "$out_dir/debs" && apt-get -q -o APT::Sandbox::User=root download "$package" >/dev/null)
  fi
done

work="$(mktemp -d "$out_dir/.build-linux-guest.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for package in "${packages[@]}"; do
  dpkg-deb -x "$(compgen -G "$out_dir/debs/${package}_*.deb" | sort | tail -n 1)" "$work/debian"
done
debian=$work/debian
kernel=$(compgen -G "$debian/boot/vmlinuz-*" | head -n 1)
modules=$(compgen -G "$debian/lib/modules/*" | head -n 1)
busybox=$debian/bin/busybox

gcc -std=gnu11 -O2 -Wall -Wextra -Werror -static -s -o "$work/guesttool" "$source_dir/guesttool.c"

# One initramfs per mode: busybox, the helper, the init and the few modules the guest needs,
# uncompressed (the kernel unpacks a plain cpio faster under TCG than it inflates one).
make_initrd() {
  local mode=$1 root="$work/root-$1"
  mkdir -p "$root/bin" "$root/etc" "$root/lib/modules"
  cp "$busybox" "$work/guesttool" "$source_dir/dhcp-lease" "$root/bin/"
  cp "$source_dir/init" "$root/init"
  chmod 0755 "$root/init" "$root/bin/dhcp-lease"
  cp "$source_dir/modules" "$root/etc/modules"
  echo "$mode" > "$root/etc/kivotos-mode"
  while read -r module; do
    local file
    file=$(find "$modules/kernel" -name "$module.ko" | head -n 1)
    [ -n "$file" ] || { echo "build-linux-guest.sh: no module $module in $kernel_package" >&2; exit 1; }
    cp "$file" "$root/lib/modules/"
  done < "$source_dir/modules"
  (cd "$root" && find . | sort | "$busybox" cpio -o -H newc 2> >(grep -v "blocks$" >&2)) > "$work/initrd-$mode"
}
make_initrd os
make_initrd installer

# quiet keeps the slow serial console short; memory added at run time comes online by itself.
cmdline="console=ttyS0,115200 quiet loglevel=3 memhp_default_state=online mitigations=off nowatchdog"
sed "s|@CMDLINE@|$cmdline|" "$source_dir/grub.cfg" > "$work/grub.cfg"

export MTOOLS_SKIP_CHECK=1
# A FAT image with shim as the removable-media loader, GRUB beside it (shim loads grubx64.efi
# from its own folder), the GRUB configuration where Debian's GRUB looks, and the kernel.
make_esp() {
  local image=$1 mib=$2 grub=$3 initrd=$4 vmlinuz=$5
  truncate -s 0 "$image"
  truncate -s "${mib}M" "$image"
  mkfs.fat -F 16 -n KIVOTOS -i 4B565431 "$image" >/dev/null
  mmd -i "$image" ::/EFI ::/EFI/BOOT ::/EFI/debian ::/kivotos
  mcopy -i "$image" "$debian/usr/lib/shim/shimx64.efi.signed" ::/EFI/BOOT/BOOTX64.EFI
  mcopy -i "$image" "$debian/usr/lib/grub/x86_64-efi-signed/$grub" ::/EFI/BOOT/grubx64.efi
  mcopy -i "$image" "$work/grub.cfg" ::/EFI/BOOT/grub.cfg
  mcopy -i "$image" "$work/grub.cfg" ::/EFI/debian/grub.cfg
  mcopy -i "$image" "$vmlinuz" ::/kivotos/vmlinuz
  mcopy -i "$image" "$initrd" ::/kivotos/initrd
}

# The boot disk: 32 MiB, its EFI system partition from 1 MiB to 25 MiB.
esp_mib=24
make_esp "$work/esp.img" $esp_mib grubx64.efi.signed "$work/initrd-os" "$kernel"
make_disk() {
  truncate -s 0 "$1"
  truncate -s 32M "$1"
  "$work/guesttool" gpt "$1" $((esp_mib * 2048)) >/dev/null
  dd if="$2" of="$1" bs=1M seek=1 conv=notrunc status=none
}
make_disk "$work/linux.raw" "$work/esp.img"
qemu-img convert -f raw -O vhdx "$work/linux.raw" "$work/linux.vhdx"

# The same disk with one byte of the kernel changed: its signature no longer holds.
cp "$kernel" "$work/vmlinuz-tampered"
size=$(stat -c %s "$kernel")
byte=$(od -An -tu1 -j $((size / 2)) -N1 "$kernel")
printf "\\$(printf '%03o' $(( (byte ^ 1) & 255 )))" | dd of="$work/vmlinuz-tampered" bs=1 seek=$((size / 2)) conv=notrunc status=none
make_esp "$work/esp-tampered.img" $esp_mib grubx64.efi.signed "$work/initrd-os" "$work/vmlinuz-tampered"
make_disk "$work/tampered.raw" "$work/esp-tampered.img"
qemu-img convert -f raw -O vhdx "$work/tampered.raw" "$work/linux-tampered.vhdx"

# The installer: an ISO whose El Torito EFI image boots the installer's initramfs with GRUB's
# CD build, which finds its configuration through /.disk/info on the ISO's own file system; the
# ISO also carries the boot disk's partition (esp.img) for the installer to write.
mkdir -p "$work/iso/.disk" "$work/iso/boot/grub" "$work/iso/kivotos"
echo "Kivotos Linux test guest installer" > "$work/iso/.disk/info"
cp "$work/grub.cfg" "$work/iso/boot/grub/grub.cfg"
cp "$kernel" "$work/iso/kivotos/vmlinuz"
cp "$work/initrd-installer" "$work/iso/kivotos/initrd"
cp "$work/esp.img" "$work/iso/esp.img"
make_esp "$work/iso/efiboot.img" 24 gcdx64.efi.signed "$work/initrd-installer" "$kernel"
xorriso -as mkisofs -quiet -V KIVOTOS_INSTALL -J -r -e efiboot.img -no-emul-boot -o "$work/install.iso" "$work/iso" \
  2> >(sed "/^xorriso [0-9.]* : RockRidge/d; /^$/d" >&2)

for f in linux.raw linux.vhdx linux-tampered.vhdx install.iso; do
  mv -f "$work/$f" "$out_dir/$f"
done
echo "build-linux-guest.sh: built $out_dir/{linux.vhdx,linux.raw,linux-tampered.vhdx,install.iso} from $kernel_package"
