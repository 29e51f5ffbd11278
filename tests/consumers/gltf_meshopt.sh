#!/usr/bin/env bash
# The compressed export (--meshopt): the glTF validator finds no error and
# no warning in it; meshoptimizer's own decoder (gltf/decode.mjs) turns it
# into an uncompressed file that the validator passes too and whose mesh is
# the --quantize export's, view for view (gltf/same_mesh.mjs).
# usage: gltf_meshopt.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireNodeModules

level=$1
MakeOutputs "$level" "$work"
files=("$level_inputs/level.hmp" "$level_inputs/level.bank" "$level_inputs/level.texmap")
for variant in quantize meshopt; do
  "$VOMESH" "--$variant" --glb "$work/$variant.glb" "${files[@]}" > "$work/$variant-run.txt" 2>&1 || {
    cat "$work/$variant-run.txt" >&2
    echo "FAIL vomesh --$variant failed" >&2
    exit 1
  }
done
node "$gltf_consumers/validate.mjs" "$work/meshopt.glb" ||
  Expect "glTF validator on the --meshopt file" "no error, no warning" "issues above"
node "$gltf_consumers/decode.mjs" "$work/meshopt.glb" "$work/decoded.glb" ||
  Expect "decode.mjs" "the file decoded" "failed"
node "$gltf_consumers/validate.mjs" "$work/decoded.glb" ||
  Expect "glTF validator on the decoded file" "no error, no warning" "issues above"
node "$gltf_consumers/same_mesh.mjs" "$work/decoded.glb" "$work/quantize.glb" ||
  Expect "decoded mesh" "the --quantize file's" "a different one"
Finish
