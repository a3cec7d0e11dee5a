#!/usr/bin/env bash
# The Debian package on a clean Debian 12: a minimal root made with debootstrap from Debian's
# archive (kept in WORK for the next run, as are the packages apt fetches), a fresh copy of it
# for each run, the package (lintian finds no error or warning in it) installed there with
# apt-get as a user would, and then, inside it:
# the installed files where the desktop looks for them, `kivotos-config normalize` on the
# example, and the program headless on the simulated engine, opening its documents, its about
# page and closing with power off. Needs root (debootstrap, chroot); skips (77) without it.
#   install-test.sh SOURCE BUILD WORK
# The archive is the one this machine's apt reads (scripts/debian-mirror.sh); KIVOTOS_DEBIAN_MIRROR
# names another mirror of it.
set -euo pipefail
source_dir=$1 build=$2 work=$3
mirror=$(bash "$source_dir/scripts/debian-mirror.sh")
if [ "$(id -u)" -ne 0 ]; then echo "the package test needs root (debootstrap, chroot): skipped"; exit 77; fi
for tool in debootstrap unshare dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$work"
began=$SECONDS

base=$work/bookworm
if [ ! -e "$base/.complete" ]; then
  rm -rf --one-file-system "$base" "$base.partial"
  # In a mount namespace of its own, so that what it mounts in the root goes away with it.
  unshare --mount debootstrap --variant=minbase bookworm "$base.partial" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
  touch "$base.partial/.complete"
  mv "$base.partial" "$base"
  echo "debootstrap: $((SECONDS - began)) s"
fi
root=$work/root
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
mkdir -p "$work/archives/partial"

package=$(bash "$source_dir/scripts/package.sh" "$root/tmp" "$build")
if ! lintian --fail-on error,warning "$package" > "$work/lintian.log" 2>&1; then
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  echo "lintian finds errors or warnings in $package" >&2
  exit 1
fi
# The example as the build's own checker prints it: the installed one must print the same.
"$build/tools/kivotos-config" normalize "$source_dir/examples/Example.kvt" > "$root/tmp/normalized.expected"

cat > "$root/tmp/inside.sh" <<'INSIDE'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd /tmp
apt-get update -q > apt.log 2>&1 || { tail -20 apt.log >&2; exit 1; }
apt-get install -y -q ./kivotos_*.deb >> apt.log 2>&1 || { tail -20 apt.log >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }

for file in /usr/bin/kivotos /usr/bin/kivotos-config /usr/lib/kivotos/kivotos-spice-screen.so \
            /usr/share/kivotos/resources/Resources.resw /usr/share/kivotos/doc/ConfigurationReference.html \
            /usr/share/kivotos/doc/kivotos.schema.json /usr/share/kivotos/README.md \
            /usr/share/applications/org.orrerylab.Kivotos.desktop /usr/share/metainfo/org.orrerylab.Kivotos.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/org.orrerylab.Kivotos.svg \
            /usr/share/icons/hicolor/48x48/apps/org.orrerylab.Kivotos.png \
            /usr/share/man/man1/kivotos.1.gz /usr/share/man/man1/kivotos-config.1.gz \
            /usr/share/bash-completion/completions/kivotos-config /usr/share/doc/kivotos/examples/Example.kvt; do
  [ -e "$file" ] || fail "$file is not installed"
done
# The display module loads with what the package recommends.
if ldd /usr/lib/kivotos/kivotos-spice-screen.so | grep 'not found'; then fail "the display module misses libraries"; fi
# The enhanced session's sound goes through GStreamer's elements (appsrc/appsink, conversion and
# resampling, the automatic sink and source) to the desktop's sound server, and its smart cards
# through libcacard: all come with what the package recommends.
for plugin in app audioconvert audioresample autodetect pulseaudio; do
  compgen -G "/usr/lib/*/gstreamer-1.0/libgst$plugin.so" >/dev/null || fail "GStreamer's $plugin plugin is not installed"
done
compgen -G "/usr/lib/*/libcacard.so.0" >/dev/null || fail "libcacard is not installed"
# The file type, as shared-mime-info's trigger compiled it.
grep -q '^application/x-kivotos:\*\.kvt$' /usr/share/mime/globs || fail "*.kvt has no type"
grep -q '^application/x-kivotos application/json$' /usr/share/mime/subclasses || fail "the .kvt type is no JSON"

kivotos-config normalize /usr/share/doc/kivotos/examples/Example.kvt > normalized
cmp normalized normalized.expected || fail "the installed kivotos-config normalizes the example otherwise"

mkdir run
printf '\357\273\277{"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Package",
  "ProcessorCount": 2, "MemorySize": 1024, "NetworkAdapters": [{"Connected": true}]}}' > run/Package.kvt
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> /tmp/opened\n' > opener
chmod +x opener
cat > scenario <<'SCENARIO'
wait-window "Package - Kivotos"
click "Package - Kivotos" DocumentationButton
click "Package - Kivotos" AboutButton
wait-window "About Kivotos"
click "About Kivotos" ProjectPageButton
click "About Kivotos" CloseButton
wait-closed "About Kivotos"
close "Package - Kivotos"
click "Close the virtual machine" PowerOffButton
SCENARIO
status=0
KIVOTOS_PRESENTER=headless KIVOTOS_HOST_ENGINE=simulated KIVOTOS_USER_SCENARIO=/tmp/scenario \
  KIVOTOS_HOST_OPENER=/tmp/opener KIVOTOS_HOST_TRACE=1 kivotos /tmp/run/Package.kvt 2> program.log || status=$?
[ "$status" -eq 0 ] || { tail -20 program.log >&2; fail "the program ended with $status"; }
grep -q '"GuestStateFile": "Package.vmgs"' run/Package.kvt || fail "the configuration was not written back"
for wait in $(seq 50); do [ "$(wc -l < opened 2>/dev/null || echo 0)" -ge 2 ] && break; sleep 0.1; done
grep -qx 'file:///usr/share/kivotos/doc/ConfigurationReference.html' opened || fail "opened $(cat opened 2>&1) for the reference"
grep -qx 'file:///usr/share/kivotos/README.md' opened || fail "opened $(cat opened 2>&1) for the project page"
echo "installed: $(dpkg-query -W -f '${Package} ${Version}' kivotos), with $(dpkg-query -W -f '${binary:Package}\n' | wc -l) packages"
INSIDE

# A mount namespace of its own: /proc and the package cache are mounted for the run alone and go
# away with it, whatever ends it.
unshare --mount --pid --fork --mount-proc="$root/proc" /bin/bash -c '
  set -e
  mount --bind "$1/archives" "$2/var/cache/apt/archives"
  exec chroot "$2" /bin/bash /tmp/inside.sh' unshare "$work" "$root"
rm -rf --one-file-system "$root"
echo "package test: $((SECONDS - began)) s"
