#!/usr/bin/env bash
# Installs what the build and the tests need, only when something is missing. The screen tests
# need GTK, gtk-vnc (with GnuTLS's and fontconfig's headers: the presenter hands gtk-vnc its key-exchange
# group and loads the fonts ahead) and Xvfb, and boot the test guest (its build tools, QEMU and OVMF).
set -euo pipefail
# python3-jsonschema: the schema test; clang and libclang-rt-dev (libFuzzer and the sanitizers): the fuzz
# targets; mingw-w64 (POSIX threads) with its SDK, GoogleTest's sources and wine: the Windows check;
# qemu-system-x86, ovmf, swtpm, qemu-block-extra: the QEMU engine; socat reaches a COM port.
# librsvg2-bin draws the icon's sizes; desktop-file-utils, appstream, shared-mime-info, bash-completion,
# man-db and python3-gi check the desktop files; dpkg-dev, lintian and debootstrap make, check and
# install the Debian package; clang-format checks the sources' layout (scripts/format-check.sh); gvncviewer
# is the plain viewer bench/screen.sh compares the screen with; virt-viewer (remote-viewer), xclip and
# xdotool are the SPICE client, the clipboard and the window sizes of the desktop guest's checks, and
# x11-utils's xprop tells them when openbox manages their screen. The
# enhanced session's sound and smart cards: GStreamer's audio elements with PulseAudio's sink and source
# (what spice-gtk plays and records through), a PulseAudio server and its tools of the tests' own, NSS's
# certutil for the tests' software smart card.
packages=(cmake ninja-build g++ nlohmann-json3-dev libgtest-dev libgmock-dev libpugixml-dev zlib1g-dev qemu-utils
          python3-jsonschema clang libclang-rt-dev
          g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64
          pkg-config libgtk-3-dev libgtk-vnc-2.0-dev libgnutls28-dev libfontconfig-dev libspice-client-gtk-3.0-dev adwaita-icon-theme xvfb openbox libxtst-dev
          gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mtools dosfstools fdisk xorriso
          qemu-system-x86 ovmf swtpm swtpm-tools qemu-block-extra socat python3-minimal
          librsvg2-bin desktop-file-utils appstream shared-mime-info bash-completion man-db python3-gi gir1.2-glib-2.0
          dpkg-dev lintian debootstrap clang-format gvncviewer virt-viewer xclip xdotool x11-utils
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils
          libcacard0 libnss3-tools)
# GTK for Python: the desktop guest's file-drop test drags its file from a small GTK window.
packages+=(gir1.2-gtk-3.0)
# The saved states' keyed checksum (HMAC-SHA-256).
packages+=(nettle-dev)
# A machine on a server is reached through ssh; the tests log in to a private sshd of their own.
packages+=(openssh-client openssh-server)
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
