#!/usr/bin/env bash
# The main job: installs the dependencies, builds, and runs the demo host
# method (examples/demo.lua) in the substitute host against the SQLite data
# source "demo". The ODBC configuration lives in a temporary folder selected
# with ODBCSYSINI/ODBCINI, so nothing is written to /etc or ~/.odbc.ini.
#   bash tools/demo.sh [QUILLHOST-OPTION...] [SCRIPT.lua [ARG...]]
# Options of quillhost (--trace FILE, --host-version N, ...) come first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

odbc_dir=$(mktemp -d "${TMPDIR:-/tmp}/quill-demo.XXXXXX")
trap 'rm -rf "$odbc_dir"' EXIT
cat > "$odbc_dir/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC driver
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
Setup=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
INI
cat > "$odbc_dir/odbc.ini" <<INI
[demo]
Description=Quill ODBC demo database
Driver=SQLite3
Database=$odbc_dir/demo.db
Timeout=5000
INI
: > "$odbc_dir/user-odbc.ini"
export ODBCSYSINI=$odbc_dir ODBCINI=$odbc_dir/user-odbc.ini

options=()
while [ $# -gt 0 ]; do
  case $1 in
    --extended-reals) options+=("$1"); shift ;;
    --*) options+=("$1" "$2"); shift 2 ;;
    *) break ;;
  esac
done
script=${1:-examples/demo.lua}
[ $# -gt 0 ] && shift
"$BUILD_DIR/bin/quillhost" ${options[@]+"${options[@]}"} "$script" "$@"
