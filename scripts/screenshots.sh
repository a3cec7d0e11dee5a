#!/usr/bin/env bash
# Captures every page and the main window as a person sees them (GTK on a private Xvfb) into
# docs/screenshots/: light at 96 DPI, then dark/ and 144dpi/ for the dark theme and a 150 %
# screen. The screen tests take the pictures while they run.
# enhanced-session-drive.png is not taken here: it needs the desktop test guest booted under QEMU
# (root, a minute or so), and the enhanced-session test that shows the home drive's listing takes
# it. To refresh it, after `cmake --build build --target kivotos_desktop_guest`:
#   KIVOTOS_SCREENSHOTS=docs/screenshots build/tests/kivotos_platform_enhanced_tests \
#     --gtest_filter='SharedDrives.TheGuestShowsTheHomeDriveAndItsFilesInItsFolderListing'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screenshots"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target kivotos_platform_gtk_tests
shoot() {
  local folder=$1
  shift
  mkdir -p "$folder"
  env "$@" KIVOTOS_TEST=1 KIVOTOS_HOST_ENGINE=simulated KIVOTOS_SCREENSHOTS="$folder" KIVOTOS_PRESENTER=gtk "$root/build/tests/kivotos_platform_gtk_tests" \
    --gtest_brief=1
}
shoot "$out"
shoot "$out/dark" KIVOTOS_TEST_THEME=dark
shoot "$out/144dpi" KIVOTOS_TEST_DPI=144
ls "$out" "$out/dark" "$out/144dpi"
