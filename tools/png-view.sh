#!/usr/bin/env bash
# png-view: makes vomesh's outputs viewable in 3D tools that read no PPM
# texture and take texture coordinate v = 0 as the bottom row of a picture.
# Into a view folder (by default png-view/ inside the outputs' folder) it
# writes
#   level_tex.png      the composite texture flipped top to bottom, as PNG;
#   heightmap.obj.mtl  vomesh's material file, its diffuse map now level_tex.png;
#   heightmap.obj      a relative symbolic link to vomesh's OBJ file, whose
#                      mtllib line then finds the material file beside it.
# vomesh's own three files are only read. Needs netpbm (pamflip, pnmtopng).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: png-view.sh <folder with vomesh's outputs> [<view folder>]" >&2
  exit 2
fi
src=$1
view=${2:-$1/png-view}

fail() {
  echo "png-view: $*" >&2
  exit 1
}

for f in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  [ -f "$src/$f" ] || fail "$src/$f not found"
done
for tool in pamflip pnmtopng; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian package netpbm)"
done
mkdir -p "$view"
# Writing the material file into the outputs' own folder would replace
# vomesh's.
[ "$(realpath "$view")" != "$(realpath "$src")" ] || fail "the view folder must not be the outputs' folder"

# vomesh puts v = 0 at the first row stored in level_tex.pnm (the top of the
# picture); these tools put v = 0 at the bottom row. Flipping the picture top
# to bottom makes every texture coordinate land on the same pixel again.
pamflip -topbottom "$src/level_tex.pnm" | pnmtopng > "$view/level_tex.png.part"
mv "$view/level_tex.png.part" "$view/level_tex.png"

# The same material, lines and CRLF line ends kept; only the map changes.
sed 's/^map_Kd level_tex\.pnm\r$/map_Kd level_tex.png\r/' "$src/heightmap.obj.mtl" > "$view/heightmap.obj.mtl.part"
grep -q $'^map_Kd level_tex\\.png\r$' "$view/heightmap.obj.mtl.part" ||
  fail "$src/heightmap.obj.mtl has no 'map_Kd level_tex.pnm' line"
mv "$view/heightmap.obj.mtl.part" "$view/heightmap.obj.mtl"

ln -sfn "$(realpath --relative-to="$view" "$src/heightmap.obj")" "$view/heightmap.obj"
echo "png-view: open $view/heightmap.obj"
