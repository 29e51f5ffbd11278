#!/usr/bin/env bash
# Draws docs/blender-sample.png: the sample level imported into Debian's
# Blender with the add-on (its zip built from build/check/vomesh), rendered
# with Cycles on the CPU, without a window.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/check/vomesh ] || { echo "build first: cmake --preset check && cmake --build --preset check --target vomesh" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/config"
export BLENDER_USER_SCRIPTS="$scratch/scripts" BLENDER_USER_CONFIG="$scratch/config"
bash scripts/build-blender-addon.sh "$scratch/vomesh_import.zip" build/check/vomesh >/dev/null
blender -b --factory-startup --python-exit-code 1 --python tools/blender-render-level.py -- \
  "$scratch/vomesh_import.zip" "$(pwd)/examples/sample/level.hmp" "$scratch/picture.png" >/dev/null
mv "$scratch/picture.png" docs/blender-sample.png
echo "docs/blender-sample.png"
