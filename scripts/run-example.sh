#!/usr/bin/env bash
# The main job: builds the program and runs the example machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" build
"$root/build/tools/kivotos-config" normalize "$root/examples/Example.kvt"
