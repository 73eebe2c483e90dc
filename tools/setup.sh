#!/usr/bin/env bash
# Installs what the build and the tests use (Debian 12; apt-get as root) and
# builds the project.
#   bash tools/setup.sh                  # -> build/ (RelWithDebInfo)
#   BUILD_DIR=build-asan QUILL_CMAKE_ARGS=-DQUILL_SANITIZE=ON bash tools/setup.sh
# QUILL_SKIP_DEPS=1 skips the package step.
set -euo pipefail

# Keep in step with the list at the top of .ci/run.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev googletest libbenchmark-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql odbc-mariadb
  postgresql mariadb-server
  liblua5.4-dev lua5.4
  libcairo2-dev libpango1.0-dev libx11-dev xvfb xauth
  attr poppler-utils
)

cd "$(dirname "$0")/.."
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
