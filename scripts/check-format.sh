#!/usr/bin/env bash
# Checks that every C++ file of the project follows .clang-format and that
# every Python file passes flake8 (.flake8): prints the places that differ
# and fails, changing nothing. `git clang-format` (or clang-format -i on a
# file) makes the C++ follow it.
# The files are the repository's tracked ones; a source tree without git
# history (an unpacked archive) has its folders searched instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)

# The files of the folders $2... whose names end in $1, NUL-separated.
Files() {
  local suffix=$1
  shift
  local folders=()
  for folder in "$@"; do [ -d "$folder" ] && folders+=("$folder"); done
  [ ${#folders[@]} -gt 0 ] || return 0
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    local patterns=()
    for folder in "${folders[@]}"; do patterns+=("$folder/*$suffix"); done
    git ls-files -z -- "${patterns[@]}"
  else
    find "${folders[@]}" -name node_modules -prune -o -type f -name "*$suffix" -print0 | sort -z
  fi
}

{
  Files .cpp src tests tools bench fuzz
  Files .hpp src tests tools bench fuzz
} | xargs -0 "$format" --dry-run --Werror
echo "every C++ file follows .clang-format"

Files .py blender scripts tools tests bench godot | xargs -0 -r flake8
echo "every Python file passes flake8"
