#!/usr/bin/env bash
# The pictures in docs/ and the script that makes them: docs/sample-texture.png
# holds, pixel for pixel, the picture vomesh makes of the sample level today,
# and scripts/render_terrain.py still draws a level's outputs (a small one
# here, to stay quick): from an oblique eye and from straight above, where
# the terrain keeps the level's proportions and every face is wound downwards.
# usage: docs_pictures.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool pngtopam netpbm
RequireTool /usr/bin/python3 python3-matplotlib
/usr/bin/python3 -c 'import matplotlib, numpy, PIL' 2>/dev/null || {
  echo "FAIL Debian's python3-matplotlib, python3-numpy or python3-pil is missing" >&2
  exit 1
}

level=$1 width=$2 height=$3
cd "$work"
MakeOutputs sample "$work/sample"
Expect "docs/sample-texture.png" "same" \
  "$(pngtopam "$VOMESH_SOURCE_DIR/docs/sample-texture.png" | cmp -s - "$work/sample/level_tex.pnm" && echo same || echo differs)"

MakeOutputs "$level" "$work/level"
render=$VOMESH_SOURCE_DIR/scripts/render_terrain.py
faces=$((2 * (width * 4 - 1) * (height * 4 - 1)))
for view in oblique top; do
  option=$([ $view = top ] && echo --top || true)
  # shellcheck disable=SC2086  # no option for the oblique view
  /usr/bin/python3 "$render" "$work/level" "$work/$view.png" --subdivide 1 --width 400 $option > "$view.txt" 2>&1 ||
    { cat "$view.txt" >&2; Expect "render_terrain.py $option" "exit 0" "failed"; }
  Expect "$view: winding" "render_terrain: $faces faces, $faces with their normal towards -y" "$(head -1 "$view.txt")"
  Expect "$view: a PNG picture" "ok" "$(pngtopam "$work/$view.png" > /dev/null 2>&1 && echo ok || echo unreadable)"
done
# From above, the terrain is (width x 4 - 1) by (height x 4 - 1) grid steps.
read -r _ _ _ shown_w shown_h _ < <(pngtopam "$work/top.png" | pamfile -machine)
Expect "top view's proportions" "yes" "$(awk -v a="$shown_w" -v b="$shown_h" -v w="$width" -v h="$height" \
  'BEGIN { r = (a / b) / ((4 * w - 1) / (4 * h - 1)); print (r > 0.95 && r < 1.05) ? "yes" : "no " r }')"
Finish
