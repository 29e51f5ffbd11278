#!/usr/bin/env bash
# tools/png-view.sh: the PNG copy is vomesh's picture flipped top to bottom,
# pixel for pixel; the material file differs from vomesh's in its diffuse
# map alone; the OBJ reached through the view folder is vomesh's and finds
# that material file; vomesh's own outputs stay byte for byte as they were,
# also when the script is asked to write into their folder.
# usage: png_view.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool pngtopam netpbm
RequireTool pamflip netpbm
RequireTool assimp assimp-utils
script=$VOMESH_SOURCE_DIR/tools/png-view.sh

level=$1 width=$2 height=$3
MakeOutputs "$level" "$work/out"
cd "$work"
outputs=(out/level_tex.pnm out/heightmap.obj out/heightmap.obj.mtl)
before=$(sha256sum "${outputs[@]}")

bash "$script" out > run.txt 2>&1 || { cat run.txt >&2; Expect "png-view.sh out" "exit 0" "failed"; }
# Twice in a row: a second run replaces the view, it does not stumble on it.
bash "$script" out > run.txt 2>&1 || { cat run.txt >&2; Expect "second run" "exit 0" "failed"; }
view=out/png-view

Expect "PNG picture" "stdin: PPM RAW $((width * 64)) $((height * 64)) 3 255 RGB" \
  "$(pngtopam "$view/level_tex.png" | pamfile -machine)"
# Row k from the bottom of the PNG is row k from the top of vomesh's picture.
Expect "PNG flipped top to bottom" "same" \
  "$(pngtopam "$view/level_tex.png" | pamflip -topbottom | cmp -s - out/level_tex.pnm && echo same || echo differs)"
Expect "material file apart from its map" "$(sed '/^map_Kd /d' out/heightmap.obj.mtl)" "$(sed '/^map_Kd /d' "$view/heightmap.obj.mtl")"
Expect "diffuse map" $'map_Kd level_tex.png\r' "$(grep '^map_Kd ' "$view/heightmap.obj.mtl")"
Expect "OBJ in the view folder" "same" "$(cmp -s "$view/heightmap.obj" out/heightmap.obj && echo same || echo differs)"

# A consumer opening the view finds the PNG through the material file.
(cd "$view" && assimp info heightmap.obj -r) > info.txt 2>&1 || { cat info.txt >&2; Expect "assimp info" "exit 0" "failed"; }
Expect "texture references" "'level_tex.png'" "$(sed -n '/^Texture Refs:/{n;p}' info.txt | tr -d ' \r')"

# The outputs' own folder as the view folder is refused before anything is
# written.
if bash "$script" out out > refused.txt 2>&1; then
  Expect "view folder = outputs' folder" "refused" "accepted"
fi
Expect "vomesh's outputs" "$before" "$(sha256sum "${outputs[@]}")"
Expect "no PNG beside them" "absent" "$(test -e out/level_tex.png && echo present || echo absent)"
Finish
