#!/usr/bin/env bash
# The desktop test guest on a plain QEMU command line with the enhanced session's devices
# (bench/desktop-guest.py): its boot beside the Linux test guest's, then remote-viewer
# connected to it, the agent answering and the guest's screen following the viewer's window.
# RUNS=N repeats the boots (default 3); medians are printed. Needs root (the guest's build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kivotos_desktop_guest kivotos_linux_guest -j "${KIVOTOS_BUILD_JOBS:-3}" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/desktop-guest.py" "$build/desktopguest/desktop.vhdx" "$build/linuxguest/linux.vhdx" "$work" "${RUNS:-3}"
