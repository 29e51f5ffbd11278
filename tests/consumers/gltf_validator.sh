#!/usr/bin/env bash
# The glTF validator finds no error and no warning in vomesh's binary glTF
# export, as it is by default, with --filter linear and with --quantize
# (gltf/validate.mjs prints its counts and messages).
# usage: gltf_validator.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireNodeModules

level=$1
MakeOutputs "$level" "$work"
while read -r name options; do
  # shellcheck disable=SC2086  # the variant's options, split on purpose
  MakeGlb "$work" "$name" $options
  node "$gltf_consumers/validate.mjs" "$work/$name" || Expect "glTF validator on $name" "no error, no warning" "issues above"
done <<< "$GLB_VARIANTS"
Finish
