#!/usr/bin/env bash
# Checks that every C++ file of the project follows .clang-format: prints
# the places that differ and fails, changing nothing. `git clang-format`
# (or clang-format -i on a file) makes them follow it.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' |
  xargs -0 "$format" --dry-run --Werror
echo "every C++ file follows .clang-format"
