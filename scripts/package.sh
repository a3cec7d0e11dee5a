#!/usr/bin/env bash
# Builds the Debian package OUTDIR/kivotos_<version>_<architecture>.deb from what `cmake --install`
# puts under /usr: package.sh OUTDIR [BUILD]. Without BUILD it builds the programs in
# build-package/ (Release); with BUILD it packages that build as it stands.
# Depends names the libraries the programs link (as dpkg-shlibdeps finds them) and the programs
# the QEMU engine runs; Recommends names what is optional: the libraries of the display module
# the enhanced session loads, GStreamer's audio elements and its desktop sound server's sink and
# source (the enhanced session's sound, both ways), libcacard (its smart cards), socat for the COM
# ports, xdg-utils for the documents; the PC/SC daemon, for real card readers, is suggested.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: package.sh OUTDIR [BUILD]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
if [ $# -ge 2 ]; then
  build=$(cd "$2" && pwd)
else
  build=$root/build-package
  # Debian's build flags, hardening included, as its own packages are built with.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${KIVOTOS_BUILD_JOBS:-$(nproc)}" \
    --target kivotos kivotos-config kivotos_spice_screen kivotos_desktop_files
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: $build is not a configured build" >&2; exit 1; }
architecture=$(dpkg --print-architecture)
maintainer="Orrery Lab <kivotos@orrerylab.org>"
homepage=$(sed -n 's/^KIVOTOS_PROJECT_URL:STRING=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
tree=$stage/tree
DESTDIR=$tree cmake --install "$build" --prefix /usr >/dev/null
# Stripped as dh_strip does: no symbols the programs do not need, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$tree/usr/bin/"*
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$tree/usr/lib/kivotos/"*.so

# What Debian asks of every package's documents: the copyright and the changelog.
doc=$tree/usr/share/doc/kivotos
install -m 0644 "$root/packaging/debian/copyright" "$doc/copyright"
# The changelog's date is the last commit's, so the same tree gives the same package.
date=$(git -C "$root" log -1 --format=%aD 2>/dev/null || date -R)
sed -e "s|@VERSION@|$version|g" -e "s|@MAINTAINER@|$maintainer|g" -e "s|@DATE@|$date|g" \
  "$root/packaging/debian/changelog.in" | gzip -9n > "$doc/changelog.gz"

# The libraries, from the programs' own links: dpkg-shlibdeps reads the package's name from a
# debian/control of its own.
mkdir -p "$stage/debian"
printf 'Source: kivotos\n\nPackage: kivotos\nArchitecture: any\n' > "$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O -Ttree/substvars \
  -e tree/usr/bin/kivotos -e tree/usr/bin/kivotos-config \
  -dRecommends -e tree/usr/lib/kivotos/kivotos-spice-screen.so 2>/dev/null)
depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$shlibs")
recommends=$(sed -n 's/^shlibs:Recommends=//p' <<<"$shlibs")
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

# Every file and folder as Debian keeps them: root's, 0755 and 0644, executables 0755.
find "$tree" -type d -exec chmod 0755 {} +
find "$tree" -type f -exec chmod 0644 {} +
chmod 0755 "$tree/usr/bin/"* "$tree/usr/lib/kivotos/"*.so

mkdir -p "$tree/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCHITECTURE@|$architecture|" -e "s|@MAINTAINER@|$maintainer|" \
    -e "s|@INSTALLED_SIZE@|$size|" -e "s|@SHLIBS_DEPENDS@|$depends|" -e "s|@SHLIBS_RECOMMENDS@|${recommends:+$recommends, }|" \
    -e "s|@HOMEPAGE@|$homepage|" "$root/packaging/debian/control.in" > "$tree/DEBIAN/control"
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"

package=$out/kivotos_${version}_${architecture}.deb
partial=$(mktemp "$out/.kivotos.XXXXXX.deb")
dpkg-deb --root-owner-group -Zxz --build "$tree" "$partial" >/dev/null
chmod 0644 "$partial"
mv "$partial" "$package"
echo "$package"
