#!/usr/bin/env bash
# The QEMU engine against bare QEMU (bench/qemu-engine.py): start to the guest's first serial
# line, save and restore, memory; the Linux test guest's whole boot with and without Secure Boot. RUNS=N repeats (default 3); medians are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kivotos kivotos_guest kivotos_linux_guest -j "${KIVOTOS_BUILD_JOBS:-3}" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/qemu-engine.py" "$build/apps/kivotos" "$build/guest" "$build/linuxguest" "$work" "${RUNS:-3}"
