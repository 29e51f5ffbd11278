#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build,
# then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a 60-second run of the fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in release sanitize; do
  echo "== $preset: build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== fuzz: 60 seconds"
bash scripts/fuzz.sh 60
echo "all tests passed"
