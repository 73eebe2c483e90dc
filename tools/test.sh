#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite.
#   bash tools/test.sh                 # everything (labels unit sqlite pg mariadb ui fault)
#   bash tools/test.sh -L sqlite       # extra arguments go to ctest
# BUILD_DIR and QUILL_CMAKE_ARGS as for tools/setup.sh; QUILL_TEST_JOBS sets
# ctest's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
# Each test process may start its own PostgreSQL and MariaDB (about 150 MB
# together): at most 16 at once unless QUILL_TEST_JOBS says otherwise.
jobs=${QUILL_TEST_JOBS:-$(nproc)}
[ -n "${QUILL_TEST_JOBS:-}" ] || [ "$jobs" -le 16 ] || jobs=16
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" "$@"
