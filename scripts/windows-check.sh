#!/usr/bin/env bash
# The Windows check: compiles every program source for Windows with mingw-w64 against its real
# SDK headers (tests/windows/shim adds what mingw-w64 lacks), links config, support and hcs
# against the SDK's import libraries, runs the configuration and text tests and kivotos-config
# under wine, and prints a table: per folder, compiled / linked / ran under wine. Exits non-zero when anything
# fails; only a wine that cannot start at all skips the run, with a message.
#   scripts/windows-check.sh [FOLDER]                the check
#   scripts/windows-check.sh --build-only [FOLDER]   only the objects (scripts/test.sh makes them
#     beside other work); a compile that fails is left for the check to report, which compiles it again
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=""
if [ "${1:-}" = --build-only ]; then
  build_only=yes
  shift
fi
build="$root/${1:-build-mingw}"
jobs=${KIVOTOS_BUILD_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
if [ -n "$build_only" ]; then
  cmake --build "$build" -j "$jobs" -- -k 0 >"$build/windows-prebuild.log" 2>&1 ||
    echo "windows-check: the build failed; the check reports it (log in $build/windows-prebuild.log)"
  exit 0
fi
# The table counts the objects and programs it finds. The objects build incrementally; a compile
# that fails leaves the earlier object in place, so each output of a failed step goes after the
# build. The programs link afresh (seconds): a link left out after a failed compile would leave
# the earlier program to be counted and run.
rm -f "$build"/tests/windows/*.exe "$build"/tools/*.exe
build_status=0
cmake --build "$build" -j "$jobs" -- -k 0 >"$build/windows-check.log" 2>&1 || build_status=$?
if [ "$build_status" -ne 0 ]; then
  sed -n -E 's/^FAILED: (\[code=[0-9]+\] )?//p' "$build/windows-check.log" | tr ' ' '\n' |
    while IFS= read -r output; do [ -z "$output" ] || rm -f "$build/$output"; done
  grep -E 'error|undefined reference' "$build/windows-check.log" | sort -u | head -40 >&2 || true
fi

# The test programs run under a headless wine with its prefix in the build folder.
wine=$(command -v wine || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wine_ready=""
tests_status=0
start_wine() {
  if [ ! -x "$wine" ]; then
    wine_ready="skipped: wine is not installed"
  else
    export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    # -i makes the prefix without asking anything; no display is needed.
    if timeout 180 "$wine" wineboot -i >"$build/wineboot.log" 2>&1; then
      wine_ready=yes
    else
      wine_ready="skipped: wine cannot start (see $build/wineboot.log)"
    fi
  fi
  [ "$wine_ready" = yes ] || echo "windows-check: the tests are not run under wine, ${wine_ready#skipped: }" >&2
}
# run_under_wine <variable> <program> [arguments...]: runs one GoogleTest program; the variable
# gets the table's text.
run_under_wine() {
  local variable=$1 program="$build/tests/windows/$2.exe" output="$build/$2-wine.log" status=0
  shift 2
  if [ ! -f "$program" ]; then
    printf -v "$variable" '%s' "not built"
    tests_status=1
    return
  fi
  if [ "$wine_ready" != yes ]; then
    printf -v "$variable" '%s' "$wine_ready"
    return
  fi
  timeout 300 "$wine" "$program" "$@" >"$output" 2>&1 || status=$?
  local passed failed
  passed=$(tr -d '\r' <"$output" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p')
  failed=$(tr -d '\r' <"$output" | sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:/\1/p')
  if [ "$status" -eq 0 ] && [ -n "$passed" ]; then
    printf -v "$variable" '%s' "$passed tests passed"
  else
    printf -v "$variable" '%s' "FAILED: ${passed:-0} passed, ${failed:-?} failed (see $output)"
    tr -d '\r' <"$output" | grep -E '^\[  FAILED  \]' >&2 || true
    tests_status=1
  fi
}
start_wine
run_under_wine config_result kivotos_config_tests
# wine's UTF-8 decoder gives one replacement character fewer than the table expects for an
# encoded surrogate (ED A0 80); the conversions are the system's own there, so only the
# formatting and GUID texts are checked.
run_under_wine text_result kivotos_text_tests --gtest_filter=-Text.ConversionsReplaceMalformedInputAndKeepEmbeddedZeros
# kivotos-config reads its arguments from the wide command line: a path that the narrow code
# page cannot hold (wine's is 1252) must open as well as a plain one, and give the same text.
run_config_tool() {
  local tool="$build/tools/kivotos-config.exe" work="$build/config-tool-check"
  if [ ! -f "$tool" ]; then
    tool_result="not built"
    tests_status=1
    return
  fi
  if [ "$wine_ready" != yes ]; then
    tool_result="$wine_ready"
    return
  fi
  rm -rf "$work"
  mkdir -p "$work"
  local wide="$work/Kivotos Ωμέγα ü.kvt" status=0
  cp "$root/examples/Example.kvt" "$work/Example.kvt"
  cp "$root/examples/Example.kvt" "$wide"
  LC_ALL=C.UTF-8 timeout 120 "$wine" "$tool" normalize "$work/Example.kvt" >"$work/plain.txt" 2>&1 || status=$?
  LC_ALL=C.UTF-8 timeout 120 "$wine" "$tool" normalize "$wide" >"$work/wide.txt" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && [ -s "$work/plain.txt" ] && cmp -s "$work/plain.txt" "$work/wide.txt"; then
    tool_result="normalize: a non-ASCII path reads as a plain one"
  else
    tool_result="FAILED: normalize of a non-ASCII path (see $work)"
    tests_status=1
  fi
}
run_config_tool

# The prefix's server would linger a few seconds after the last program.
if [ "$wine_ready" = yes ]; then
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
fi

# folder | sources | object folder | the program that links it | what runs
rows=(
  "src/config|$root/src/config|$build/src/CMakeFiles/kivotos_config.dir/config|tests/windows/kivotos_config_links.exe|config_result"
  "src/support|$root/src/support|$build/src/CMakeFiles/kivotos_support.dir/support|tests/windows/kivotos_support_links.exe|text_result"
  "src/hcs|$root/src/hcs|$build/src/CMakeFiles/kivotos_hcs.dir/hcs|tests/windows/kivotos_hcs_links.exe|"
  "src/xamlhost|$root/src/xamlhost|$build/src/CMakeFiles/kivotos_xamlhost.dir/xamlhost||"
  "src/pages|$root/src/pages|$build/src/CMakeFiles/kivotos_pages.dir/pages||"
  "src/window|$root/src/window|$build/src/CMakeFiles/kivotos_window.dir/window||"
  "src/app|$root/src/app|$build/src/CMakeFiles/kivotos_app.dir/app||"
  "tools/kivotos-config|$root/tools/kivotos-config|$build/tools/CMakeFiles/kivotos-config.dir/kivotos-config|tools/kivotos-config.exe|tool_result"
  "apps|$root/apps|$build/apps/CMakeFiles/kivotos_entry.dir||"
)
compile_failures=0
link_failures=0
printf '\n%-22s | %-10s | %-32s | %s\n' "folder" "compiled" "linked" "ran under wine"
printf '%-22s-+-%-10s-+-%-32s-+-%s\n' "----------------------" "----------" "--------------------------------" "--------------"
for row in "${rows[@]}"; do
  IFS='|' read -r name sources objects linker runs <<<"$row"
  total=0
  compiled=0
  for source in "$sources"/*.cpp; do
    case "$source" in *.Linux.cpp) continue ;; esac
    total=$((total + 1))
    [ -f "$objects/$(basename "$source").obj" ] && compiled=$((compiled + 1))
  done
  [ "$compiled" -eq "$total" ] || compile_failures=$((compile_failures + total - compiled))
  if [ -n "$linker" ]; then
    if [ -f "$build/$linker" ]; then
      linked="yes (SDK import libraries)"
    else
      linked="FAILED"
      link_failures=$((link_failures + 1))
    fi
  else
    linked="no: needs C++/WinRT and ATL"
  fi
  ran="-"
  [ -z "$runs" ] || ran="${!runs}"
  printf '%-22s | %-10s | %-32s | %s\n' "$name" "$compiled/$total" "$linked" "$ran"
done
echo

if [ "$compile_failures" -ne 0 ] || [ "$link_failures" -ne 0 ] || [ "$build_status" -ne 0 ] || [ "$tests_status" -ne 0 ]; then
  echo "windows-check: FAILED ($compile_failures sources do not compile, $link_failures links fail; log: $build/windows-check.log)" >&2
  exit 1
fi
echo "windows-check: every program source compiles for Windows"
