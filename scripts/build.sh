#!/usr/bin/env bash
# Configures and builds one flavour of the project: build.sh <folder> [extra cmake arguments]
# KIVOTOS_BUILD_TARGETS (default all) names the targets, KIVOTOS_BUILD_JOBS the jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
read -r -a targets <<<"${KIVOTOS_BUILD_TARGETS:-all}"
cmake --build "$root/$dir" -j "${KIVOTOS_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"
