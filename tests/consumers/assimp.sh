#!/usr/bin/env bash
# assimp reads heightmap.obj with its material library: the mesh's vertices
# and triangles, its extent, and the material 'default' with level_tex.pnm as
# its diffuse texture.
# usage: assimp.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool assimp assimp-utils

level=$1 width=$2 height=$3
MakeOutputs "$level" "$work"
cd "$work"
columns=$((width * 4)) rows=$((height * 4))
faces=$((2 * (columns - 1) * (rows - 1)))

# A raw import (no post-processing): one vertex per triangle corner.
assimp info heightmap.obj -r > info.txt 2>&1 || { cat info.txt >&2; Expect "assimp info" "exit 0" "failed"; }
# "Name: value" or, for the extent, "Name   (x y z)".
Field() { sed -n "s/^$1:\\? *//p" info.txt | tr -d '\r'; }
Expect "faces" "$faces" "$(Field Faces)"
Expect "vertices" "$((3 * faces))" "$(Field Vertices)"
Expect "primitive types" "triangles" "$(Field 'Primitive Types')"
ExpectLevelExtent info.txt "$width" "$height"

# The material as assimp lists it: its name, then its properties up to the
# next material; the texture file is among them, in the diffuse slot.
material=$(awk "/^    'default' /{on=1; next} /^    '/{on=0} /^\$/{on=0} on" info.txt)
Expect "material 'default'" "yes" "$(grep -q "^    'default' " info.txt && echo yes || echo no)"
Expect "its diffuse texture slot" "1" "$(grep -c '(\$tex.file): .*| Diffuse\]' <<< "$material")"
Expect "texture references" "'level_tex.pnm'" "$(sed -n '/^Texture Refs:/{n;p}' info.txt | tr -d ' \r')"

# Joining identical vertices gives back the grid: every position and texture
# coordinate pair occurs once, so one vertex per height sample.
assimp export heightmap.obj joined.ply -jiv > export.txt 2>&1 || { cat export.txt >&2; Expect "assimp export" "exit 0" "failed"; }
Expect "joined vertices" "element vertex $((columns * rows))" "$(grep -a -m1 '^element vertex' joined.ply)"
Expect "joined faces" "element face $faces" "$(grep -a -m1 '^element face' joined.ply)"
Finish
