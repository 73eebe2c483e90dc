#!/usr/bin/env bash
# Installs what the build and the tests use (Debian 12; apt-get as root) and
# builds the project.
#   bash tools/setup.sh                  # -> build/ (RelWithDebInfo)
#   BUILD_DIR=build-asan QUILL_CMAKE_ARGS=-DQUILL_SANITIZE=ON bash tools/setup.sh
# QUILL_SKIP_DEPS=1 skips the package step.
set -euo pipefail

cd "$(dirname "$0")/.."

# Everything installed: tools/packages.txt (.ci/run reads it too).
PACKAGES=()
while read -r p _ || [ -n "$p" ]; do
  case $p in ''|'#'*) continue ;; esac
  PACKAGES+=("$p")
done < tools/packages.txt
BUILD_DIR=${BUILD_DIR:-build}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run as root, or: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

if [ "${QUILL_SKIP_DEPS:-0}" != 1 ]; then
  install_packages
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" "${generator[@]}" ${QUILL_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"
