#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer; the window system's tests run a third time under ThreadSanitizer.
# The screen tests (label gtk) start X servers of their own (Xvfb) and run in the plain build;
# every other test runs headless, whatever display the shell has. The package test (label package)
# runs once, alone, on the plain build.
# The real guests (label qemu) run in the plain build only: each boot takes seconds there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export KIVOTOS_PRESENTER=headless
unset DISPLAY WAYLAND_DISPLAY
# The layout of src/ and platform/ is the one .clang-format gives (clang-format -i mends it).
bash "$root/scripts/format-check.sh"
bash "$root/scripts/build.sh" build
# The desktop test guest (not part of all; its debootstrap needs root, and without root its
# tests skip).
if [ "$(id -u)" -eq 0 ]; then cmake --build "$root/build" --target kivotos_desktop_guest; fi
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -LE "gtk|package"
# The Debian package of that build, installed into a clean Debian 12 (about two minutes from nothing).
ctest --test-dir "$root/build" --output-on-failure -L package
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L gtk
# Once more on a screen of 144 DPI (150 %), where every window and page is scaled.
KIVOTOS_TEST_DPI=144 ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L gtk
bash "$root/scripts/build.sh" build-asan -DKIVOTOS_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE "gtk|qemu|package"
# The window system's threads once more under ThreadSanitizer; only its tests, to keep the run short.
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVOTOS_SANITIZE=thread >/dev/null
cmake --build "$root/build-tsan" --target kivotos_platform_windowing_tests -j "${KIVOTOS_BUILD_JOBS:-$(nproc)}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/kivotos_platform_windowing_tests"
# The fuzz targets, briefly: about a minute for all of them (scripts/fuzz.sh 600 runs them long).
bash "$root/scripts/fuzz.sh"
# The Windows build: every program source against mingw-w64's SDK, the configuration tests under wine.
bash "$root/scripts/windows-check.sh"
