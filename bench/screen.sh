#!/usr/bin/env bash
# The program's screen beside a plain gtk-vnc viewer (gvncviewer) on the same VNC socket, on a
# private Xvfb: start -> first frame, update -> redraw, peak memory (see bench/screen.py). Not a
# test: run it by hand on a quiet machine. bench/screen.sh [build folder]; RUNS, UPDATES, and
# WM=openbox to run both under a window manager, as on a desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kivotos -j "${KIVOTOS_BUILD_JOBS:-3}" >/dev/null
command -v gvncviewer >/dev/null || { echo "bench/screen.sh needs gvncviewer: apt-get install gvncviewer" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-screen.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The server answers the program on its Unix socket and gvncviewer, which takes no socket path,
# on a local TCP port.
measure=(/usr/bin/python3 "$root/bench/screen.py" "$build/apps/kivotos" "$work" "${RUNS:-5}" "${UPDATES:-20}")
if [[ "${WM:-}" == openbox ]]; then
  command -v openbox xprop >/dev/null || { echo "WM=openbox needs openbox and xprop: apt-get install openbox x11-utils" >&2; exit 1; }
  # openbox takes the screen (its selection) before the first side starts.
  measure=(bash -c 'openbox --sm-disable 2>/dev/null & manager=$!
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
    "$@"; status=$?; kill $manager; exit $status' measure "${measure[@]}")
fi
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${measure[@]}"
