#!/usr/bin/env bash
# The terrain export read back with numpy and Pillow
# (tests/terrain/check_terrain_files.py): heights against heightmap.obj,
# byte order, padding, the cell map against the level's own files, the
# colour maps against level_tex.pnm.
# usage: terrain_files.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool /usr/bin/python3 python3
/usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null || {
  echo "FAIL Debian's python3-numpy or python3-pil is missing" >&2
  exit 1
}

level=$1
MakeOutputs "$level" "$work/classic"
for colors in 4 64; do
  mkdir "$work/terrain-$colors"
  "$VOMESH" --terrain "$work/terrain-$colors" --terrain-colors "$colors" "$level_inputs/level.hmp" \
    "$level_inputs/level.bank" "$level_inputs/level.texmap" > "$work/run.txt" 2>&1 || {
    cat "$work/run.txt" >&2
    Expect "vomesh --terrain-colors $colors" "exit 0" "failed"
  }
done
/usr/bin/python3 "$VOMESH_SOURCE_DIR/tests/terrain/check_terrain_files.py" "$level_inputs" "$work/classic" \
  "$work/terrain-4" "$work/terrain-64" || Fail "terrain files of level '$level'"
Finish
