#!/usr/bin/env bash
# Remakes the pictures of the sample level in docs/ from the program's own
# output: the composite texture as PNG, pixel for pixel, and a 3D view of
# the textured mesh, the terrain files as an engine's terrain would show
# them, and the binary glTF export as three.js draws it from
# above in headless Chromium. Needs netpbm, python3-matplotlib,
# python3-numpy, chromium and Node with npm (scripts/install-deps.sh
# installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/convert-sample.sh >/dev/null  # builds vomesh, writes out/sample/
pnmtopng out/sample/level_tex.pnm > docs/sample-texture.png
# Debian's interpreter, which Debian's matplotlib and numpy belong to,
# whatever python3 comes first on the PATH.
/usr/bin/python3 scripts/render_terrain.py out/sample docs/sample-terrain.png
(cd out/sample && ../../build/release/vomesh --glb level.glb \
  ../../examples/sample/level.hmp ../../examples/sample/level.bank ../../examples/sample/level.texmap >/dev/null)
mkdir -p out/sample/terrain
build/release/vomesh --terrain out/sample/terrain \
  examples/sample/level.hmp examples/sample/level.bank examples/sample/level.texmap >/dev/null
/usr/bin/python3 scripts/render_terrain_files.py out/sample/terrain level docs/sample-terrain-files.png
(cd tests/consumers/gltf && npm ci --no-audit --no-fund >/dev/null)
node tests/consumers/gltf/render.mjs --scale 2 --save-top docs/sample-glb-three.png \
  out/sample/level_tex.pnm out/sample/level.glb
ls -l docs/sample-texture.png docs/sample-terrain.png docs/sample-glb-three.png docs/sample-terrain-files.png
