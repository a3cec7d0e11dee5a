#!/usr/bin/env bash
# Checks that the tracked C++ sources of src/ and platform/ are laid out as .clang-format says:
# clang-format --dry-run --Werror over each, listing what it would change. Exits non-zero when
# any file is not in that layout (or clang-format is missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format-check: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z -- 'src/*.h' 'src/*.cpp' 'platform/*.h' 'platform/*.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "format-check: no tracked C++ files under src/ or platform/" >&2
  exit 2
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
clang-format --style=file --dry-run --Werror "${files[@]}" 2>"$report" || status=$?
cat "$report" >&2
if [ "$status" -ne 0 ]; then
  off=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' "$report" | cut -d: -f1 | sort -u | wc -l)
  echo "format-check: $off of ${#files[@]} files are not laid out as .clang-format says (clang-format -i mends them)" >&2
fi
exit "$status"
