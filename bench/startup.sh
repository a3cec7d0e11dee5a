#!/usr/bin/env bash
# Start-up and shut-down of the program on the built-in host, measured from outside:
#   start -> running  from the process start to the host reporting the machine running
#   close -> exit     from the user closing the window (power off on the exit page) to the
#                     process end
#   peak memory       the process's maximum resident set size
# Each figure is the median (and the largest) of RUNS runs (default 10). Not a test: run it by
# hand, on a quiet machine. bench/startup.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kivotos -j "${KIVOTOS_BUILD_JOBS:-3}" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kivotos-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$build/apps/kivotos" "$work" "${RUNS:-10}" <<'PYTHON'
import os, statistics, subprocess, sys, time

program, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
configuration = os.path.join(work, "Bench.kvt")
scenario = os.path.join(work, "bench.scenario")
with open(scenario, "w") as file:
    file.write('wait-window "Bench - Kivotos"\nclose "Bench - Kivotos"\nclick "Close the virtual machine" PowerOffButton\n')

starts, closes, peaks = [], [], []
for run in range(runs):
    with open(configuration, "wb") as file:
        file.write(b'\xef\xbb\xbf{"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux",'
                   b' "Name": "Bench", "ProcessorCount": 2, "MemorySize": 1024,'
                   b' "NetworkAdapters": [{"Connected": true}]}}')
    environment = dict(os.environ, KIVOTOS_HOST_STATE=os.path.join(work, "host"), KIVOTOS_HOST_TRACE="1", KIVOTOS_HOST_ENGINE="simulated",
                       KIVOTOS_USER_SCENARIO=scenario)
    began = time.monotonic()
    child = subprocess.Popen([program, configuration], stderr=subprocess.PIPE, env=environment, text=True)
    running = closing = None
    for line in child.stderr:
        now = time.monotonic()
        if running is None and "-> Running" in line:
            running = now
        if closing is None and line.startswith("user: close"):
            closing = now
    _, status, usage = os.wait4(child.pid, 0)
    ended = time.monotonic()
    if status != 0 or running is None or closing is None:
        sys.exit(f"run {run + 1} did not go as planned (status {status})")
    starts.append((running - began) * 1000)
    closes.append((ended - closing) * 1000)
    peaks.append(usage.ru_maxrss / 1024)

def report(name, values, unit):
    print(f"{name:<16} median {statistics.median(values):8.1f} {unit}   largest {max(values):8.1f} {unit}")

print(f"{runs} runs of {program}")
report("start -> running", starts, "ms")
report("close -> exit", closes, "ms")
report("peak memory", peaks, "MiB")
PYTHON
