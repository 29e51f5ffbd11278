#!/usr/bin/env bash
# assimp reads vomesh's binary glTF export: one mesh per atlas page, each
# cell's 5 x 5 vertices (4 x 5, 5 x 4, 4 x 4 in the last cell column, row
# and corner), the same triangles and extent as the OBJ, and per page a
# material whose base colour texture is the page's embedded picture.
# usage: assimp_glb.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool assimp assimp-utils

level=$1 width=$2 height=$3
MakeOutputsAndGlb "$level" "$work"
cd "$work"
faces=$((2 * (width * 4 - 1) * (height * 4 - 1)))
# Cells share no vertex, each has its own texture coordinates: 5 columns of
# vertices per cell, 4 in the last cell column; likewise rows.
vertices=$(((5 * width - 1) * (5 * height - 1)))

# A raw import (no post-processing), so the counts are the file's own.
assimp info level.glb -r > info.txt 2>&1 || { cat info.txt >&2; Expect "assimp info" "exit 0" "failed"; }
Field() { sed -n "s/^$1:\\? *//p" info.txt | tr -d '\r'; }
pages=$(Field Meshes | head -1)
Expect "at least one mesh" "yes" "$([ "${pages:-0}" -ge 1 ] && echo yes || echo "no: '$pages'")"
pages=${pages:-0}
Expect "faces" "$faces" "$(Field Faces)"
Expect "vertices" "$vertices" "$(Field Vertices)"
Expect "primitive types" "triangles" "$(Field 'Primitive Types')"
Expect "nodes" "1" "$(Field Nodes)"
Expect "embedded textures: one per page" "$pages" "$(Field 'Textures (embed.)')"
# assimp 5.2's glTF importer adds a default material of its own after the
# file's materials.
Expect "materials: one per page, and assimp's default" "$((pages + 1))" "$(Field Materials)"
# Each page's mesh in the mesh list ("  N (name): [vertices / bones / faces |
# types]"); their vertices and faces add up to the totals.
read -r listed listed_vertices listed_faces < <(awk '/^Meshes:  \(name\)/{on=1; next} on && /^ *[0-9]+ \(/{
    sub(/.*\): \[/, ""); split($0, f, "[/|]"); n++; v += f[1]; t += f[3] } on && /^$/{on=0} END { print n + 0, v + 0, t + 0 }' info.txt)
Expect "meshes listed" "$pages" "$listed"
Expect "their vertices" "$vertices" "$listed_vertices"
Expect "their faces" "$faces" "$listed_faces"
# The hierarchy is one line: the node's name, then its meshes.
Expect "the node holds every mesh" "(mesh $(seq -s ', ' 0 $((pages - 1))))" \
  "$(awk '/^Node hierarchy:/{on=1; next} on && NF' info.txt | tr -d '\r' | sed 's/.* (mesh/(mesh/')"

ExpectLevelExtent info.txt "$width" "$height"

# Every page's material names its embedded picture ('*k') once as the
# diffuse and once as the base colour texture; assimp's default names none.
Expect "materials with a diffuse texture" "$pages" "$(grep -c '(\$tex.file): .*| Diffuse\]' info.txt)"
Expect "materials with a base colour texture" "$pages" "$(grep -c '(\$tex.file): .*| BaseColor\]' info.txt)"
Expect "texture references" "$(for ((k = 0; k < pages; ++k)); do printf "'*%d'\n'*%d'\n" $k $k; done)" \
  "$(awk '/^Texture Refs:/{on=1; next} on && /^$/{exit} on' info.txt | tr -d ' \r')"
Finish
