#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite.
#   bash tools/test.sh                 # everything (labels unit sqlite pg mariadb ui)
#   bash tools/test.sh -L sqlite       # extra arguments go to ctest
# BUILD_DIR and QUILL_CMAKE_ARGS as for tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
