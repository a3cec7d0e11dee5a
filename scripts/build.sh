#!/usr/bin/env bash
# Configures and builds one flavour of the project: build.sh <folder> [extra cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$root/$dir" -j "${KIVOTOS_BUILD_JOBS:-$(nproc)}"
