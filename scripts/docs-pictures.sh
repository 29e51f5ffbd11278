#!/usr/bin/env bash
# Remakes the pictures of the sample level in docs/ from the program's own
# output: the composite texture as PNG, pixel for pixel, and a 3D view of
# the textured mesh. Needs netpbm, python3-matplotlib and python3-numpy
# (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/convert-sample.sh >/dev/null  # builds vomesh, writes out/sample/
pnmtopng out/sample/level_tex.pnm > docs/sample-texture.png
# Debian's interpreter, which Debian's matplotlib and numpy belong to,
# whatever python3 comes first on the PATH.
/usr/bin/python3 scripts/render_terrain.py out/sample docs/sample-terrain.png
ls -l docs/sample-texture.png docs/sample-terrain.png
