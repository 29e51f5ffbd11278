#!/usr/bin/env bash
# three.js in headless Chromium opens every variant of vomesh's binary glTF
# export of a level: by default, with --filter linear, --quantize and
# --meshopt. Its view from straight above looks like the classic picture
# level_tex.pnm, its view from below is empty, a close-up shows the
# picture's pixels sharp (smoothed for --filter linear) and an oblique view
# shows no seam along cell borders (gltf/render.mjs says how it compares).
# usage: three_render.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireNodeModules
RequireTool /usr/bin/chromium chromium

level=$1
MakeOutputs "$level" "$work"
# The variants: file name, how the file magnifies its textures, vomesh's
# options. One browser renders them all.
files=()
for entry in "level.glb nearest" "level-linear.glb linear --filter linear" \
             "level-quantized.glb nearest --quantize" "level-meshopt.glb nearest --meshopt"; do
  read -r name filter options <<< "$entry"
  # shellcheck disable=SC2086  # the variant's options, split on purpose
  MakeGlb "$work" "$name" $options
  if [ "$filter" = linear ]; then files+=(--linear "$work/$name"); else files+=("$work/$name"); fi
done

status=0
node "$gltf_consumers/render.mjs" "$work/level_tex.pnm" "${files[@]}" || status=$?
case $status in
  0) ;;
  1) Fail "three.js render: the views above differ from the picture, or three.js refused a file" ;;
  *) Fail "three.js render could not run (render.mjs ended with status $status: Chromium did not start, the page's script failed or no result came in time; see above)" ;;
esac
Finish
