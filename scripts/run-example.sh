#!/usr/bin/env bash
# The main job: builds the program and the test guest, and runs the example machine
# (examples/Example.kvt) with a real guest on QEMU in a fresh work folder. The host's trace and
# the guest's serial lines are printed side by side as they happen.
#   Run 1: a virtual user starts the machine, pauses and resumes it, then closes the window and
#          saves the machine's state.
#   Run 2: the machine resumes from the saved state (the guest's counter goes on), the
#          configuration is edited (memory, a new adapter, a new ISO) and reloaded, and the
#          guest powers itself off, which closes the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KIVOTOS_BUILD_JOBS:-$(nproc)}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target kivotos kivotos-config kivotos_guest -j "$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-example.XXXXXX")
guest="$root/build/guest"
cp "$guest/guest.vhdx" "$work/Example.vhdx"
cp "$guest/extra.iso" "$work/Installer.iso"
cp "$guest/extra.iso" "$work/Drivers.iso"
# The example as given, with COM1 for the guest's console; the test guest is not signed, so
# secure boot (which would refuse it, as on the real platform) is off.
/usr/bin/python3 - "$root/examples/Example.kvt" "$work/Example.kvt" <<'PYTHON'
import json, sys
whole = json.loads(open(sys.argv[1], "rb").read().decode("utf-8-sig"))
config = whole["Kivotos"]
config["SecureBoot"] = False
config["ComPorts"] = {"UefiConsole": "ComPort1", "ComPort1": "\\\\.\\pipe\\Example.ComPort1"}
open(sys.argv[2], "wb").write(b"\xef\xbb\xbf" + json.dumps(whole, indent=2).encode())
PYTHON

runtime=${XDG_RUNTIME_DIR:-}
if [ -n "$runtime" ]; then pipes="$runtime/kivotos-pipes"; else pipes="/tmp/kivotos-pipes-$(id -u)"; fi
com="$pipes/Example.ComPort1"

cat >"$work/Run1.scenario" <<'SCENARIO'
# Start, pause and resume the machine, then close it and keep its state.
wait-window "Example - Kivotos"
wait-state Running
wait 15000
pause
wait 2000
resume
wait 3000
close "Example - Kivotos"
click "Close the virtual machine" SuspendButton
wait-closed "Example - Kivotos"
SCENARIO
cat >"$work/Run2.scenario" <<'SCENARIO'
# Resume from the saved state, reload an edited configuration, let the guest power off.
wait-window "Example - Kivotos"
wait-state Running
wait 5000
click "Example - Kivotos" ReloadSettingsButton
click "Reload the configuration" ReloadButton
wait-closed "Example - Kivotos"
SCENARIO

export KIVOTOS_HOST_STATE="$work/host" KIVOTOS_HOST_TRACE=1 KIVOTOS_HOST_ENGINE=qemu
session() { /usr/bin/python3 "$root/scripts/example-session.py" "$root/build/apps/kivotos" "$work/Example.kvt" "$com" "$@"; }

echo "== work folder: $work"
echo "== configuration as given:"
cat "$work/Example.kvt"
echo
echo "== run 1: start, pause, resume, save on close (COM1: $com)"
echo "   (a count asked while the machine is paused is answered once it runs again)"
status=0
KIVOTOS_USER_SCENARIO="$work/Run1.scenario" session \
  "user: wait 2000" "send:count" \
  "user: wait 3000" "send:count" || status=$?
echo "== run 1 ended with status $status; the configuration names the saved state:"
grep SaveStateFile "$work/Example.kvt" || true
[ "$status" -eq 0 ] || exit "$status"
echo "== run 2: resume from the saved state, reload, the guest powers off"
KIVOTOS_USER_SCENARIO="$work/Run2.scenario" session \
  "Created -> Running" "send:count" \
  "Created -> Running" "edit:config['MemorySize'] += 512; config['NetworkAdapters'].append({'Connected': True}); config['ScsiDevices'].append({'Type': 'VirtualImage', 'Path': 'Drivers.iso'})" \
  "Add VirtualMachine/Devices/Scsi" "send:poweroff" || status=$?
echo "== run 2 ended with status $status"
echo "== configuration as written back (state files, endpoints, MAC addresses, the reload):"
cat "$work/Example.kvt"
echo
echo "== files of the machine:"
ls -l "$work"
exit "$status"
