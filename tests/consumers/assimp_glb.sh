#!/usr/bin/env bash
# assimp reads vomesh's binary glTF export, by default and with --quantize:
# a node per chunk of at most 32 x 32 cells under the node "terrain", a mesh
# per chunk and atlas page, each cell's 5 x 5 vertices (4 x 5, 5 x 4, 4 x 4
# in the last cell column, row and corner), the same triangles and (by
# default) extent as the OBJ, and per page a material whose base colour
# texture is the page's embedded picture.
# usage: assimp_glb.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool assimp assimp-utils

level=$1 width=$2 height=$3
MakeOutputs "$level" "$work"
cd "$work"
faces=$((2 * (width * 4 - 1) * (height * 4 - 1)))
# Cells share no vertex, each has its own texture coordinates: 5 columns of
# vertices per cell, 4 in the last cell column; likewise rows.
vertices=$(((5 * width - 1) * (5 * height - 1)))
chunks=$((((width + 31) / 32) * ((height + 31) / 32)))
# Atlas pages: one, or one per 1,024 textures of make_level's --textures
# (each of which some cell shows).
pages=1
if [[ " $level " =~ " --textures "([0-9]+)" " ]]; then pages=$(((BASH_REMATCH[1] + 1023) / 1024)); fi

for variant in default quantized; do
  glb=level.glb options=()
  [ "$variant" = quantized ] && glb=level-quantized.glb options=(--quantize)
  MakeGlb "$work" "$glb" "${options[@]}"
  # A raw import (no post-processing), so the counts are the file's own.
  info=info-$variant.txt
  assimp info "$glb" -r > "$info" 2>&1 || { cat "$info" >&2; Expect "$variant: assimp info" "exit 0" "failed"; continue; }
  Field() { sed -n "s/^$1:\\? *//p" "$info" | tr -d '\r'; }
  meshes=$(Field Meshes | head -1)
  Expect "$variant: faces" "$faces" "$(Field Faces)"
  Expect "$variant: vertices" "$vertices" "$(Field Vertices)"
  Expect "$variant: primitive types" "triangles" "$(Field 'Primitive Types')"
  Expect "$variant: nodes, \"terrain\" and one per chunk" "$((chunks + 1))" "$(Field Nodes)"
  Expect "$variant: embedded textures, one per page" "$pages" "$(Field 'Textures (embed.)')"
  # assimp 5.2's glTF importer adds a default material of its own after the
  # file's materials.
  Expect "$variant: materials, one per page and assimp's default" "$((pages + 1))" "$(Field Materials)"
  # Each mesh in the mesh list ("  N (name): [vertices / bones / faces |
  # types]"); their vertices and faces add up to the totals.
  read -r listed listed_vertices listed_faces < <(awk '/^Meshes:  \(name\)/{on=1; next} on && /^ *[0-9]+ \(/{
      sub(/.*\): \[/, ""); split($0, f, "[/|]"); n++; v += f[1]; t += f[3] } on && /^$/{on=0}
      END { print n + 0, v + 0, t + 0 }' "$info")
  Expect "$variant: meshes listed" "$meshes" "$listed"
  Expect "$variant: their vertices" "$vertices" "$listed_vertices"
  Expect "$variant: their faces" "$faces" "$listed_faces"
  # The hierarchy: "terrain", then a line per chunk node with its meshes;
  # every mesh belongs to one node.
  hierarchy=$(awk '/^Node hierarchy:/{on=1; next} on && NF' "$info" | tr -d '\r')
  Expect "$variant: root node" "terrain" "$(head -1 <<< "$hierarchy")"
  Expect "$variant: chunk nodes, each named after its cells" "$chunks" \
    "$(tail -n +2 <<< "$hierarchy" | grep -cE '^[^a-z]*cells x [0-9]+-[0-9]+, y [0-9]+-[0-9]+ \(mesh [0-9, ]+\)$')"
  Expect "$variant: each mesh in one node" "$(seq 0 $((meshes - 1)))" \
    "$(tail -n +2 <<< "$hierarchy" | sed 's/.*(mesh //; s/)$//' | tr ',' '\n' | tr -d ' ' | sort -n)"
  # assimp 5.2 takes quantized positions (KHR_mesh_quantization) for
  # floats: only the default export's extent is the level's.
  if [ "$variant" = default ]; then ExpectLevelExtent "$info" "$width" "$height"; fi

  # Every page's material names its embedded picture ('*k') once as the
  # diffuse and once as the base colour texture; assimp's default names none.
  Expect "$variant: materials with a diffuse texture" "$pages" "$(grep -c '(\$tex.file): .*| Diffuse\]' "$info")"
  Expect "$variant: materials with a base colour texture" "$pages" "$(grep -c '(\$tex.file): .*| BaseColor\]' "$info")"
  Expect "$variant: texture references" "$(for ((k = 0; k < pages; ++k)); do printf "'*%d'\n'*%d'\n" $k $k; done)" \
    "$(awk '/^Texture Refs:/{on=1; next} on && /^$/{exit} on' "$info" | tr -d ' \r')"
done
Finish
