#!/usr/bin/env bash
# Fails when a folder of src/ includes a folder above it. The layers, top
# first (docs/architecture.md draws the same picture); a folder may include
# its own headers and those of any lower layer, never a higher or a sibling
# one. errors/error_codes.h, a leaf of constants, may be included from every
# layer.
#   bash tools/check_layers.sh [SRC_DIR]
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

declare -A rank=(
  [entry]=8
  [context]=7 [tables]=7 [login]=7
  [trace]=6
  [transfer]=5
  [odbc]=4
  [errors]=3 [ui]=3
  [host]=2
  [text]=1 [resources]=1 [settings]=1 [secrets]=1
)

status=0
checked=0
while IFS= read -r file; do
  folder=${file#"$src"/}
  folder=${folder%%/*}
  if [ -z "${rank[$folder]:-}" ]; then
    echo "check_layers: $file: folder '$folder' has no layer (add it to tools/check_layers.sh)"
    status=1
    continue
  fi
  while IFS= read -r hit; do
    line=${hit%%:*}
    target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${hit#*:}")
    to=${target%%/*}
    [ "$to" = "$target" ] && continue            # a header without a folder
    [ -n "${rank[$to]:-}" ] || continue          # toolbox/, quill/: below every layer
    checked=$((checked + 1))
    [ "$to" = "$folder" ] && continue
    [ "$target" = "errors/error_codes.h" ] && continue
    if [ "${rank[$to]}" -ge "${rank[$folder]}" ]; then
      echo "check_layers: $file:$line: $folder/ (layer ${rank[$folder]}) includes $target (layer ${rank[$to]})"
      status=1
    fi
  done < <(grep -n '^#include "' "$file" || true)
done < <(find "$src" -name '*.h' -o -name '*.cpp' | sort)

if [ "$status" -eq 0 ]; then
  echo "check_layers: $checked includes between plug-in folders, none upwards"
fi
exit "$status"
