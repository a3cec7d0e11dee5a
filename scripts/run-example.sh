#!/usr/bin/env bash
# The main job: builds the program and runs the example machine (examples/Example.kvt) in a
# fresh work folder on the built-in host. A virtual user starts it, pauses and resumes it, then
# lets the guest shut down, which closes the window. Every host event and every step of the
# user is printed as it happens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KIVOTOS_BUILD_JOBS:-$(nproc)}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target kivotos kivotos-config -j "$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-example.XXXXXX")
cp "$root/examples/Example.kvt" "$work/"
"$root/build/tools/kivotos-config" new-disk "$work/Example.vhdx" 64G
: >"$work/Installer.iso"
cat >"$work/Example.scenario" <<'SCENARIO'
# Start, pause, resume and shut down the example machine.
wait-window "Example - Kivotos"
wait-state Running
pause
wait 500
resume
wait 500
shutdown-guest
wait-closed "Example - Kivotos"
SCENARIO

echo "== work folder: $work"
echo "== configuration as given:"
cat "$work/Example.kvt"
echo
echo "== running kivotos $work/Example.kvt"
status=0
KIVOTOS_HOST_STATE="$work/host" KIVOTOS_HOST_TRACE=1 KIVOTOS_USER_SCENARIO="$work/Example.scenario" \
  "$root/build/apps/kivotos" "$work/Example.kvt" || status=$?
echo "== kivotos ended with status $status"
echo "== configuration as written back (state files, endpoint, MAC address):"
cat "$work/Example.kvt"
echo
echo "== files of the machine:"
ls -l "$work"
exit "$status"
