#!/usr/bin/env bash
# The glTF validator finds no error and no warning in vomesh's binary glTF
# export (gltf/validate.mjs prints its counts and messages).
# usage: gltf_validator.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireNodeModules

level=$1
MakeOutputsAndGlb "$level" "$work"
node "$gltf_consumers/validate.mjs" "$work/level.glb" || Expect "glTF validator" "no error, no warning" "issues above"
Finish
