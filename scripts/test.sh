#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/build.sh" build
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
bash "$root/scripts/build.sh" build-asan -DKIVOTOS_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
