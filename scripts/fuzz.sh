#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang and runs each for SECONDS_EACH seconds
# (default 15: about 15 s for all of them, side by side), from a seed corpus of its listed folders and with its dictionary.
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

# The targets run side by side (each is one process on one core), at most $jobs at a time; their
# results are printed in the manifest's order once all have ended.
targets=()
running=0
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
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true  # its status is in its own file
    running=$((running - 1))
  fi
  rm -f "$build/$target.status"
  (
    run_status=0
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$build/$target" "${options[@]}" "$corpus" \
      >"$build/$target.log" 2>&1 || run_status=$?
    echo "$run_status" >"$build/$target.status"
  ) &
  running=$((running + 1))
  targets+=("$target")
done <"$build/targets.txt"
wait

status=0
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s"
  if [ "$(cat "$build/$target.status" 2>/dev/null)" != 0 ]; then
    status=1
    echo "== $target FAILED; input in $build/findings/$target, log in $build/$target.log"
    tail -n 40 "$build/$target.log"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$target.log" | sed "s/^/   /" || true
done
exit "$status"
