#!/usr/bin/env bash
# Installs what the build and the tests need, only when something is missing.
set -euo pipefail
# python3-jsonschema: the schema test; clang and libclang-rt-dev (libFuzzer and the sanitizers): the fuzz
# targets; mingw-w64 (POSIX threads) with its SDK, GoogleTest's sources and wine: the Windows check.
packages=(cmake ninja-build g++ nlohmann-json3-dev libgtest-dev libgmock-dev libpugixml-dev qemu-utils
          python3-jsonschema clang libclang-rt-dev
          g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
