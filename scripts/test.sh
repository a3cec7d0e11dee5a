#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer; the window system's tests run a third time under ThreadSanitizer.
# The screen tests (label gtk) start X servers of their own (Xvfb) and run in the plain build;
# every other test runs headless, whatever display the shell has. The package test (label package)
# runs once, alone, on the plain build.
# The real guests (label qemu) run in the plain build only: each boot takes seconds there.
#   scripts/test.sh                  every step, in the order below
#   scripts/test.sh STEP...          only those steps (layout plain package asan tsan fuzz windows screen)
# Each step's time and the total are printed at the end, also when a step fails.
# When the plain step runs with later steps, the later steps' builds (asan, tsan, fuzz, windows)
# run one after another in the background at the lowest priority while its tests run, and the
# screen step waits until they are done: the screen tests are timed against a loaded machine's
# frames, the real guests mostly wait on TCG.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export KIVOTOS_PRESENTER=headless
unset DISPLAY WAYLAND_DISPLAY

all_steps=(layout plain package asan tsan fuzz windows screen)

# Background builds: one chain, started by the plain step once its own build is done, each build
# logged to $logs/NAME.log. A step that needs one awaits it; a step run without the chain builds
# in the foreground as before.
logs="$root/build/test-logs"
chain_pid=""
chain_reniced=""
background=()
# The builds that the steps of this run (after the plain step) need, in the order the steps run.
plan_background() {
  local step seen_plain=""
  for step in "${steps[@]}"; do
    case $step in
      plain) seen_plain=yes ;;
      asan | tsan | fuzz | windows) [ -z "$seen_plain" ] || background+=("$step") ;;
    esac
  done
}
start_background() {
  [ "${#background[@]}" -gt 0 ] || return 0
  mkdir -p "$logs"
  rm -f "$logs"/*.status
  # setsid: the chain and every compiler under it form one group, ended by its id on exit.
  setsid nice -n 19 bash -c '
    for name in "$@"; do
      status=0
      bash "$0" "build_$name" >"'"$logs"'/$name.log" 2>&1 || status=$?
      echo "$status" >"'"$logs"'/$name.status"
    done' "$root/scripts/test.sh" "${background[@]}" </dev/null &
  chain_pid=$!
}
# await_background NAME: 0 when NAME was built in the background (its log is printed on a
# failure, which fails the step); 1 when it is not in the chain and the step builds it itself.
await_background() {
  local name=$1
  [ -n "$chain_pid" ] && [[ " ${background[*]} " == *" $name "* ]] || return 1
  # A step waiting on the chain has nothing of its own to run: the chain may take the machine.
  if [ -z "$chain_reniced" ] && [ ! -f "$logs/$name.status" ]; then
    chain_reniced=yes
    renice -n 0 -g "$chain_pid" >/dev/null 2>&1 ||
      echo "test.sh: the background builds stay at the lowest priority (renice refused)" >&2
  fi
  while [ ! -f "$logs/$name.status" ]; do
    kill -0 "$chain_pid" 2>/dev/null || break
    sleep 1
  done
  local status
  status=$(cat "$logs/$name.status" 2>/dev/null || echo "none: the background chain ended first")
  if [ "$status" != 0 ]; then
    cat "$logs/$name.log" >&2 || true
    echo "test.sh: the background build of $name failed ($status)" >&2
    exit 1
  fi
  return 0
}
await_all_background() {
  [ -n "$chain_pid" ] || return 0
  local name
  for name in "${background[@]}"; do await_background "$name"; done
}
stop_background() {
  local pid
  for pid in $chain_pid $desktop_pid; do
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# The layout of src/ and platform/ is the one .clang-format gives (clang-format -i mends it), and
# the platform's includes and links follow its layers.
step_layout() {
  bash "$root/scripts/format-check.sh"
  bash "$root/scripts/layer-order.sh"
}
# The plain build serves the plain, package and screen steps; one run builds it once. With the
# plain step it also makes the test guests. The desktop guest's debootstrap (about two minutes,
# mostly fetching and unpacking) runs beside the compiling: its script straight into the build
# folder, which keeps the result, so that ninja's own run of it afterwards only lays the disk out
# again (some 20 s). Named beside `all` instead, ninja would start it among the last.
plain_built=""
desktop_pid=""
plain_build() {
  [ -n "$plain_built" ] && return
  local targets=all
  if [[ " ${steps[*]} " == *" plain "* ]]; then
    targets+=" kivotos_test_guests"
    # Without root the desktop guest is not built, and its tests skip.
    if [ "$(id -u)" -eq 0 ]; then
      mkdir -p "$root/build"
      setsid bash "$root/scripts/build-desktop-guest.sh" "$root/build/desktopguest" \
        >"$root/build/desktop-guest.log" 2>&1 </dev/null &
      desktop_pid=$!
    fi
  fi
  KIVOTOS_BUILD_TARGETS=$targets bash "$root/scripts/build.sh" build
  if [ -n "$desktop_pid" ]; then
    local status=0
    wait "$desktop_pid" || status=$?
    desktop_pid=""
    if [ "$status" -ne 0 ]; then
      cat "$root/build/desktop-guest.log" >&2
      echo "test.sh: the desktop guest's build failed ($status)" >&2
      exit 1
    fi
    cmake --build "$root/build" --target kivotos_desktop_guest
  fi
  plain_built=yes
}
step_plain() {
  plain_build
  start_background
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -LE "gtk|package"
}
# The Debian package of that build, installed into a clean Debian 12 (about two minutes from nothing).
step_package() {
  plain_build
  ctest --test-dir "$root/build" --output-on-failure -L package
}
step_screen() {
  plain_build
  await_all_background
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L gtk
  # Once more on a screen of 144 DPI (150 %), where every window and page is scaled.
  KIVOTOS_TEST_DPI=144 ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L gtk
}
build_asan() {
  bash "$root/scripts/build.sh" build-asan -DKIVOTOS_SANITIZE=address
}
step_asan() {
  if ! await_background asan; then build_asan; fi
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE "gtk|qemu|package"
}
# The window system's threads once more under ThreadSanitizer; only its tests, to keep the run short.
build_tsan() {
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVOTOS_SANITIZE=thread >/dev/null
  cmake --build "$root/build-tsan" --target kivotos_platform_windowing_tests -j "${KIVOTOS_BUILD_JOBS:-$(nproc)}"
}
step_tsan() {
  if ! await_background tsan; then build_tsan; fi
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/kivotos_platform_windowing_tests"
}
# The fuzz targets, briefly: 15 s each, side by side (scripts/fuzz.sh 600 runs them long).
build_fuzz() {
  bash "$root/scripts/fuzz.sh" --build-only
}
step_fuzz() {
  await_background fuzz || true
  bash "$root/scripts/fuzz.sh"
}
# The Windows build: every program source against mingw-w64's SDK, the configuration tests under wine.
# windows-check.sh builds again (nothing left to do after the background build) and reports what
# failed to compile itself, so the background build only has to have ended.
build_windows() {
  bash "$root/scripts/windows-check.sh" --build-only
}
step_windows() {
  await_background windows || true
  bash "$root/scripts/windows-check.sh"
}

# A step's own helper, for the background chain: test.sh build_NAME.
if [ "$#" -eq 1 ] && [[ $1 == build_* ]] && declare -F "$1" >/dev/null; then
  "$1"
  exit
fi

steps=("$@")
[ "${#steps[@]}" -gt 0 ] || steps=("${all_steps[@]}")
for step in "${steps[@]}"; do
  if ! declare -F "step_$step" >/dev/null; then
    echo "test.sh: no step \"$step\"; the steps are: ${all_steps[*]}" >&2
    exit 2
  fi
done

timings=()
started=$SECONDS
current=""
duration() {
  printf '%dm %02ds' $(($1 / 60)) $(($1 % 60))
}
report() {
  local status=$?
  stop_background
  [ -n "$current" ] && timings+=("$(printf '%-9s FAILED after %s' "$current" "$(duration $((SECONDS - step_started)))")")
  [ "${#timings[@]}" -gt 0 ] || return "$status"
  echo
  printf '%s\n' "${timings[@]}"
  printf '%-9s %s\n' "total" "$(duration $((SECONDS - started)))"
  return "$status"
}
trap report EXIT
plan_background
for step in "${steps[@]}"; do
  current=$step
  step_started=$SECONDS
  "step_$step"
  timings+=("$(printf '%-9s %s' "$step" "$(duration $((SECONDS - step_started)))")")
  current=""
done
