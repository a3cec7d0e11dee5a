#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang and runs each for SECONDS_EACH seconds
# (default 15: about a minute for all of them), from a seed corpus of its listed folders and with its dictionary.
#   scripts/fuzz.sh            the short run of scripts/test.sh
#   scripts/fuzz.sh 600        a long run
#   scripts/fuzz.sh --build-only   only the build (scripts/test.sh makes it beside other work)
# A target's own corpus grows in build-fuzz/corpus/<target>; a failing input is left in
# build-fuzz/findings/<target>/ and the script ends with a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=""
if [ "${1:-}" = --build-only ]; then
  build_only=yes
  shift
fi
seconds=${1:-15}
jobs=${KIVOTOS_BUILD_JOBS:-$(nproc)}
build="$root/build-fuzz"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"
[ -z "$build_only" ] || exit 0

status=0
while IFS='|' read -r target seeds dictionary; do
  [ -n "$target" ] || continue
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  for folder in $seeds; do
    find "$root/$folder" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
  done
  options=(-max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  [ -z "$dictionary" ] || options+=(-dict="$root/$dictionary")
  echo "== fuzz $target for ${seconds}s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$build/$target" "${options[@]}" "$corpus" \
       >"$build/$target.log" 2>&1; then
    status=1
    echo "== $target FAILED; input in $findings, log in $build/$target.log"
    tail -n 40 "$build/$target.log"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$target.log" | sed "s/^/   /" || true
done <"$build/targets.txt"
exit "$status"
