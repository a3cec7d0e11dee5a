#!/usr/bin/env bash
# Prints the Debian archive this machine's apt reads (the first URI of a deb source for Debian
# itself, not its security archive), or KIVOTOS_DEBIAN_MIRROR when that is set; fails when
# neither names one. The builds that debootstrap a Debian root take their archive from here.
set -euo pipefail
if [ -n "${KIVOTOS_DEBIAN_MIRROR:-}" ]; then
  echo "$KIVOTOS_DEBIAN_MIRROR"
  exit 0
fi
uri=""
shopt -s nullglob
# deb822 files first (what Debian 12 writes), then the one-line format.
for file in /etc/apt/sources.list.d/*.sources; do
  uri=$(awk '
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { if (types && uris) exit; types = 0; uris = ""; next }
    tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") types = 1 }
    tolower($1) == "uris:" { for (i = 2; i <= NF; i++) if ($i !~ /security/) { uris = $i; break } }
    END { if (types && uris) print uris }' "$file")
  [ -n "$uri" ] && break
done
if [ -z "$uri" ]; then
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    # deb [options] URI suite components
    uri=$(sed -n 's/^[ \t]*deb[ \t]\+\(\[[^]]*\][ \t]\+\)\?\([^ \t]\+\).*/\2/p' "$file" | grep -v security | head -n 1 || true)
    [ -n "$uri" ] && break
  done
fi
if [ -z "$uri" ]; then
  echo "debian-mirror.sh: no Debian archive in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list; set KIVOTOS_DEBIAN_MIRROR" >&2
  exit 1
fi
echo "${uri%/}"
