#!/usr/bin/env bash
# Builds the desktop test guest (tests/linuxguest/desktop) into OUT_DIR: desktop.vhdx,
# a GPT disk whose EFI system partition boots Debian's signed shim, GRUB and kernel
# with a small initramfs that mounts the second partition, an ext4 root made with debootstrap
# (minbase and the packages in tests/linuxguest/desktop/packages) from the archive this
# machine's apt reads. The debootstrap result is kept in OUT_DIR as a tarball named for what
# made it, and the fetched packages beside it, so a later build only lays the disk out again.
# debootstrap needs root: without it the build says so and exits 77.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "build-desktop-guest.sh: debootstrap needs root; the desktop guest is not built"
  exit 77
fi
mkdir -p "$1"
out_dir=$(cd "$1" && pwd)
scripts_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$scripts_dir/../tests/linuxguest" && pwd)"
desktop_dir=$source_dir/desktop
export PATH="$PATH:/usr/sbin:/sbin"

declare -A tools=(
  [apt-get]=apt
  [dpkg-deb]=dpkg
  [debootstrap]=debootstrap
  [unshare]=util-linux
  [mkfs.ext4]=e2fsprogs
  [mkfs.fat]=dosfstools
  [mmd]=mtools
  [mcopy]=mtools
  [sfdisk]=fdisk
  [depmod]=kmod
  [modprobe]=kmod
  [qemu-img]=qemu-utils
)
missing=()
[ -x /usr/bin/python3 ] || missing+=("python3 (package python3-minimal)")
source "$scripts_dir/guest-tools.sh"
require_guest_tools build-desktop-guest.sh

mirror=$(bash "$scripts_dir/debian-mirror.sh")
suite=bookworm

# The same kernel as the Linux test guest: the one linux-image-amd64 depends on today.
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1)
if [ -z "$kernel_package" ]; then
  echo "build-desktop-guest.sh: apt knows no linux-image-amd64; run apt-get update" >&2
  exit 1
fi
boot_packages=(shim-signed grub-efi-amd64-signed "$kernel_package" busybox-static)
mkdir -p "$out_dir/debs"
for package in "${boot_packages[@]}"; do
  if ! compgen -G "$out_dir/debs/${package}_*.deb" >/dev/null; then
    # As root apt fetches as the _apt user, who may not write here; the folder is ours anyway.
    (cd "$out_dir/debs" && apt-get -q -o APT::Sandbox::User=root download "$package" >/dev/null)
  fi
done

work="$(mktemp -d "$out_dir/.build-desktop-guest.XXXXXX")"
trap 'rm -rf --one-file-system "$work"' EXIT
for package in "${boot_packages[@]}"; do
  dpkg-deb -x "$(compgen -G "$out_dir/debs/${package}_*.deb" | sort | tail -n 1)" "$work/debian"
done
debian=$work/debian
kernel=$(compgen -G "$debian/boot/vmlinuz-*" | head -n 1)
version=${kernel##*/vmlinuz-}
busybox=$debian/bin/busybox
depmod -b "$debian" "$version"

# The root file system's packages: a new debootstrap only when they (or the suite, or the
# archive) change; otherwise the tarball of the last one.
packages=$(grep -v '^[[:space:]]*\(#\|$\)' "$desktop_dir/packages" | paste -sd, -)
key=$(printf '%s\n' "$suite" "$packages" "$mirror" | sha256sum | cut -c1-16)
base=$out_dir/root-$key.tar
if [ ! -e "$base" ]; then
  began=$SECONDS
  mkdir -p "$out_dir/debootstrap-cache"
  # In a mount namespace of its own, so that what debootstrap mounts in the root goes with it.
  if ! unshare --mount debootstrap --variant=minbase --include="$packages" --cache-dir="$out_dir/debootstrap-cache" \
      "$suite" "$work/base" "$mirror" > "$out_dir/debootstrap.log" 2>&1; then
    tail -n 20 "$out_dir/debootstrap.log" >&2
    echo "build-desktop-guest.sh: debootstrap failed (whole log in $out_dir/debootstrap.log)" >&2
    exit 1
  fi
  rm -f "$out_dir"/root-*.tar
  tar -C "$work/base" --numeric-owner -cf "$base.partial" .
  mv "$base.partial" "$base"
  rm -rf --one-file-system "$work/base"
  echo "build-desktop-guest.sh: debootstrap of $suite: $((SECONDS - began)) s"
fi

root=$work/root
mkdir -p "$root"
tar -C "$root" --numeric-owner -xf "$base"
# What a guest that installs nothing never reads, and the half of the root that Mesa's OpenGL
# drivers (LLVM and Z3 with them) and the C preprocessor's compiler take: X runs without GLX
# (xorg.conf) on the QXL driver, which draws without them, and nothing here compiles.
rm -rf "$root/var/lib/apt/lists/"* "$root/var/cache/apt/"*.bin "$root/var/cache/apt/archives/"*.deb \
  "$root/usr/share/doc" "$root/usr/share/man" "$root/usr/share/info" \
  "$root/usr/lib/x86_64-linux-gnu/dri" "$root/usr/lib/x86_64-linux-gnu/"libLLVM-*.so* \
  "$root/usr/lib/x86_64-linux-gnu/"libz3.so* "$root/usr/lib/gcc/x86_64-linux-gnu/"*/cc1
find "$root/usr/share/locale" -mindepth 1 -maxdepth 1 ! -name 'locale.alias' -exec rm -rf {} +

# The kernel's modules, less the families no machine of ours has (network adapters but virtio's,
# wireless, cameras and tuners, other vendors' GPUs, InfiniBand, sensors, staging, the network
# protocols no guest of ours speaks), depmod'ed for the kernel on the ESP.
modules_to=$root/lib/modules/$version
mkdir -p "$modules_to"
excluded=(drivers/net/ethernet drivers/net/wireless drivers/net/can drivers/net/usb drivers/net/phy drivers/net/dsa
          drivers/net/wwan drivers/net/ieee802154 drivers/media drivers/gpu/drm/amd drivers/gpu/drm/nouveau
          drivers/gpu/drm/i915 drivers/gpu/drm/radeon drivers/infiniband drivers/staging drivers/iio drivers/isdn
          drivers/hwmon drivers/md drivers/mtd drivers/bluetooth drivers/thunderbolt drivers/nfc drivers/atm
          sound/soc net/wireless net/mac80211 net/bluetooth)
(cd "$debian/lib/modules/$version" && tar "${excluded[@]/#/--exclude=./kernel/}" -cf - .) | tar -C "$modules_to" -xf -
depmod -b "$root" "$version"

# The guest's own files: its init, X's configuration, what the commands play and paste.
install -m 0755 "$desktop_dir/init" "$root/sbin/kivotos-init"
install -D -m 0644 "$desktop_dir/xorg.conf" "$root/etc/X11/xorg.conf"
mkdir -p "$root/usr/share/kivotos" "$root/root/received"
install -m 0644 "$desktop_dir/clip.png" "$root/usr/share/kivotos/clip.png"
/usr/bin/python3 "$desktop_dir/tone.py" "$root/usr/share/kivotos/tone.wav"
echo kivotos-desktop > "$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 kivotos-desktop\n::1 localhost\n' > "$root/etc/hosts"

# The root partition: what the tree holds and a quarter more, at least 128 MiB free.
used_mib=$(( $(du -s -B1M --apparent-size "$root" | cut -f1) ))
root_mib=$(( used_mib + used_mib / 4 ))
[ $((root_mib - used_mib)) -ge 128 ] || root_mib=$((used_mib + 128))
mkfs.ext4 -q -F -L kivotos-root -U 4b565431-6b69-766f-746f-732d726f6f74 -E lazy_itable_init=0,lazy_journal_init=0 \
  -d "$root" "$work/root.img" "${root_mib}M"

# The initramfs: busybox and the modules the root partition needs (virtio-scsi, the SCSI disk,
# ext4 and what they depend on, in the order modprobe would load them), uncompressed.
initrd_root=$work/initramfs
mkdir -p "$initrd_root/bin" "$initrd_root/lib/modules" "$initrd_root/etc"
cp "$busybox" "$initrd_root/bin/"
install -m 0755 "$desktop_dir/initrd-init" "$initrd_root/init"
: > "$initrd_root/etc/modules"
for module in virtio_pci virtio_scsi sd_mod crc32c_generic ext4; do
  modprobe -d "$debian" -S "$version" --show-depends "$module" | sed -n 's/^insmod \([^ ]*\).*/\1/p'
done | awk '!seen[$0]++' | while read -r file; do
  cp "$file" "$initrd_root/lib/modules/"
  name=${file##*/}
  echo "${name%.ko}" >> "$initrd_root/etc/modules"
done
(cd "$initrd_root" && find . | sort | "$busybox" cpio -o -H newc 2> >(grep -v "blocks$" >&2)) > "$work/initrd"

# quiet keeps the slow serial console short.
cmdline="console=ttyS0,115200 quiet loglevel=3 mitigations=off nowatchdog"
sed "s|@CMDLINE@|$cmdline|" "$desktop_dir/grub.cfg" > "$work/grub.cfg"

export MTOOLS_SKIP_CHECK=1
esp_mib=24
esp=$work/esp.img
truncate -s "${esp_mib}M" "$esp"
mkfs.fat -F 16 -n KIVOTOS -i 4B565432 "$esp" >/dev/null
mmd -i "$esp" ::/EFI ::/EFI/BOOT ::/EFI/debian ::/kivotos
mcopy -i "$esp" "$debian/usr/lib/shim/shimx64.efi.signed" ::/EFI/BOOT/BOOTX64.EFI
mcopy -i "$esp" "$debian/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed" ::/EFI/BOOT/grubx64.efi
mcopy -i "$esp" "$work/grub.cfg" ::/EFI/BOOT/grub.cfg
mcopy -i "$esp" "$work/grub.cfg" ::/EFI/debian/grub.cfg
mcopy -i "$esp" "$kernel" ::/kivotos/vmlinuz
mcopy -i "$esp" "$work/initrd" ::/kivotos/initrd

# The disk: the ESP from 1 MiB, the root after it, a MiB for the backup GPT.
disk=$work/desktop.raw
truncate -s $((1 + esp_mib + root_mib + 1))M "$disk"
sfdisk --quiet --label gpt "$disk" <<EOF
start=1MiB, size=${esp_mib}MiB, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=EFI
size=${root_mib}MiB, type=4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709, name=kivotos-root
EOF
dd if="$esp" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
dd if="$work/root.img" of="$disk" bs=1M seek=$((1 + esp_mib)) conv=notrunc,sparse status=none
qemu-img convert -f raw -O vhdx "$disk" "$work/desktop.vhdx"

mv -f "$work/desktop.vhdx" "$out_dir/desktop.vhdx"
echo "build-desktop-guest.sh: built $out_dir/desktop.vhdx ($((1 + esp_mib + root_mib + 1)) MiB) from $kernel_package"
