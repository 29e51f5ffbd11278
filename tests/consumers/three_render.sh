#!/usr/bin/env bash
# three.js in headless Chromium opens vomesh's binary glTF export: its view
# from straight above looks like the classic picture level_tex.pnm, its view
# from below is empty (gltf/render.mjs says how it compares).
# usage: three_render.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireNodeModules
RequireTool /usr/bin/chromium chromium

level=$1
MakeOutputsAndGlb "$level" "$work"
node "$gltf_consumers/render.mjs" "$work/level.glb" "$work/level_tex.pnm" ||
  Expect "three.js render" "views as the picture" "differences above"
Finish
