#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer; the window system's tests run a third time under ThreadSanitizer.
# The screen tests (label gtk) start X servers of their own (Xvfb) and run in the plain build;
# every other test runs headless, whatever display the shell has. The package test (label package)
# runs once, alone, on the plain build.
# The real guests (label qemu) run in the plain build only: each boot takes seconds there.
#   scripts/test.sh                  every step, in the order below
#   scripts/test.sh STEP...          only those steps (layout plain package screen asan tsan fuzz windows)
# Each step's time and the total are printed at the end, also when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export KIVOTOS_PRESENTER=headless
unset DISPLAY WAYLAND_DISPLAY

all_steps=(layout plain package screen asan tsan fuzz windows)

# The layout of src/ and platform/ is the one .clang-format gives (clang-format -i mends it), and
# the platform's includes and links follow its layers.
step_layout() {
  bash "$root/scripts/format-check.sh"
  bash "$root/scripts/layer-order.sh"
}
# The plain build serves the plain, package and screen steps; one run builds it once.
plain_built=""
plain_build() {
  [ -n "$plain_built" ] && return
  bash "$root/scripts/build.sh" build
  plain_built=yes
}
step_plain() {
  plain_build
  # The desktop test guest (not part of all; its debootstrap needs root, and without root its
  # tests skip).
  if [ "$(id -u)" -eq 0 ]; then cmake --build "$root/build" --target kivotos_desktop_guest; fi
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -LE "gtk|package"
}
# The Debian package of that build, installed into a clean Debian 12 (about two minutes from nothing).
step_package() {
  plain_build
  ctest --test-dir "$root/build" --output-on-failure -L package
}
step_screen() {
  plain_build
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L gtk
  # Once more on a screen of 144 DPI (150 %), where every window and page is scaled.
  KIVOTOS_TEST_DPI=144 ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L gtk
}
step_asan() {
  bash "$root/scripts/build.sh" build-asan -DKIVOTOS_SANITIZE=address
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE "gtk|qemu|package"
}
# The window system's threads once more under ThreadSanitizer; only its tests, to keep the run short.
step_tsan() {
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVOTOS_SANITIZE=thread >/dev/null
  cmake --build "$root/build-tsan" --target kivotos_platform_windowing_tests -j "${KIVOTOS_BUILD_JOBS:-$(nproc)}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/kivotos_platform_windowing_tests"
}
# The fuzz targets, briefly: about a minute for all of them (scripts/fuzz.sh 600 runs them long).
step_fuzz() {
  bash "$root/scripts/fuzz.sh"
}
# The Windows build: every program source against mingw-w64's SDK, the configuration tests under wine.
step_windows() {
  bash "$root/scripts/windows-check.sh"
}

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
  [ -n "$current" ] && timings+=("$(printf '%-9s FAILED after %s' "$current" "$(duration $((SECONDS - step_started)))")")
  [ "${#timings[@]}" -gt 0 ] || return "$status"
  echo
  printf '%s\n' "${timings[@]}"
  printf '%-9s %s\n' "total" "$(duration $((SECONDS - started)))"
  return "$status"
}
trap report EXIT
for step in "${steps[@]}"; do
  current=$step
  step_started=$SECONDS
  "step_$step"
  timings+=("$(printf '%-9s %s' "$step" "$(duration $((SECONDS - step_started)))")")
  current=""
done
