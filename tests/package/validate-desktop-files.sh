#!/usr/bin/env bash
# The files the desktop reads, as its own tools read them: the desktop entry, the software
# centre's metainfo, the .kvt file type (compiled by shared-mime-info, then asked of GIO, as file
# managers do) and the manual pages (groff's warnings, as lintian reads them).
#   validate-desktop-files.sh SOURCE BUILD
set -euo pipefail
source_dir=$1 build=$2
packaging=$source_dir/packaging
work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-desktop.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_DIRS="$work:/usr/share"

desktop-file-validate "$packaging/org.orrerylab.Kivotos.desktop"
appstreamcli validate --no-net --no-color "$build/packaging/org.orrerylab.Kivotos.metainfo.xml" > "$work/appstream" ||
  { cat "$work/appstream" >&2; exit 1; }

mkdir -p "$work/mime/packages"
cp "$packaging/kivotos-mime.xml" "$work/mime/packages/org.orrerylab.Kivotos.xml"
update-mime-database "$work/mime"
printf '\357\273\277{"Kivotos": {}}' > "$work/My Machine.kvt"
/usr/bin/python3 - "$work/My Machine.kvt" <<'PYTHON'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio

kind, _ = Gio.content_type_guess(sys.argv[1], None)
checks = {
    "type": (kind, "application/x-kivotos"),
    "a JSON text": (Gio.content_type_is_a(kind, "application/json"), True),
    "comment": (Gio.content_type_get_description(kind), "Kivotos virtual machine configuration"),
    "icon": ("org.orrerylab.Kivotos" in Gio.content_type_get_icon(kind).get_names(), True),
}
failed = [f"{what}: {got!r}, expected {expected!r}" for what, (got, expected) in checks.items() if got != expected]
sys.exit("\n".join(failed) or None)
PYTHON

for page in kivotos.1 kivotos-config.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$packaging/man/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done
# The completion: the commands, then the files each command takes.
mkdir -p "$work/files/Machines"
touch "$work/files/Example.kvt" "$work/files/notes.txt" "$work/files/Example.vhdx"
completions=$(cd "$work/files" && bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  complete_words() {
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
    _kivotos_config kivotos-config "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    echo "[$(printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " ")]"
  }
  complete_words kivotos-config ""
  complete_words kivotos-config n
  complete_words kivotos-config check ""
  complete_words kivotos-config new-disk E
  complete_words kivotos-config normalize Example.kvt ""' bash "$packaging/kivotos-config.bash-completion")
expected=$'[check document new-disk normalize]\n[new-disk normalize]\n[Example.kvt Machines]\n[Example.vhdx]\n[]'
[ "$completions" = "$expected" ] || { printf 'completions:\n%s\nexpected:\n%s\n' "$completions" "$expected" >&2; exit 1; }
echo "desktop entry, metainfo, file type and manual pages are clean"
