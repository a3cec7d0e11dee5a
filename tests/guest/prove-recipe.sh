#!/usr/bin/env bash
# Builds the test guest and proves each item of the QEMU recipe against it: one PASS/FAIL line per item.
# Usage: tests/guest/prove-recipe.sh [CHECK...]   (RECIPE_KEEP=1 keeps the run folder, RECIPE_VERBOSE=1 traces)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

missing=()
for tool in qemu-system-x86_64 qemu-storage-daemon qemu-img swtpm socat; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
for file in /usr/share/OVMF/OVMF_CODE_4M.fd /usr/share/OVMF/OVMF_CODE_4M.ms.fd; do
  [ -f "$file" ] || missing+=("$file")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "prove-recipe.sh: missing ${missing[*]}; run scripts/setup-guest.sh" >&2
  exit 1
fi

guest_dir="${GUEST_DIR:-$root/build/guest}"
"$root/scripts/build-guest.sh" "$guest_dir" >/dev/null
# Debian's interpreter: the one first on PATH may be another one.
exec /usr/bin/python3 "$here/prove_recipe.py" "$guest_dir" "$@"
