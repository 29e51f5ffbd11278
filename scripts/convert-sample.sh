#!/usr/bin/env bash
# Builds vomesh and converts the bundled sample level into out/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vomesh >/dev/null

mkdir -p out/sample
cd out/sample
../../build/release/vomesh ../../examples/sample/level.hmp ../../examples/sample/level.bank ../../examples/sample/level.texmap
echo "outputs in $(pwd):"
ls -l level_tex.pnm heightmap.obj heightmap.obj.mtl
