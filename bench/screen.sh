#!/usr/bin/env bash
# The program's screen beside plain viewers on the same sockets, on a private Xvfb: the basic
# session beside gvncviewer (start -> first frame, update -> redraw, peak memory; bench/screen.py),
# then the enhanced session beside remote-viewer on the test guest's SPICE socket (start -> first
# frame) and the session switch both ways (bench/screen-enhanced.py). Not a test: run it by hand
# on a quiet machine. bench/screen.sh [build folder]; RUNS, UPDATES, and WM=openbox to run them
# under a window manager, as on a desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kivotos -j "${KIVOTOS_BUILD_JOBS:-3}" >/dev/null
for viewer in gvncviewer:gvncviewer remote-viewer:virt-viewer xdotool:xdotool; do
  command -v "${viewer%%:*}" >/dev/null ||
    { echo "bench/screen.sh needs ${viewer%%:*}: apt-get install ${viewer#*:}" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-screen.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The server answers the program on its Unix socket and gvncviewer, which takes no socket path,
# on a local TCP port.
measure=(bash -c '/usr/bin/python3 "$1/bench/screen.py" "$2" "$3" "$4" "$5" &&
  /usr/bin/python3 "$1/bench/screen-enhanced.py" "$2" "$3" "$4" "$1"' measure
  "$root" "$build/apps/kivotos" "$work" "${RUNS:-5}" "${UPDATES:-20}")
if [[ "${WM:-}" == openbox ]]; then
  command -v openbox xprop >/dev/null || { echo "WM=openbox needs openbox and xprop: apt-get install openbox x11-utils" >&2; exit 1; }
  # openbox takes the screen (its selection) before the first side starts.
  measure=(bash -c 'openbox --sm-disable 2>/dev/null & manager=$!
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
    "$@"; status=$?; kill $manager; exit $status' measure "${measure[@]}")
fi
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${measure[@]}"
