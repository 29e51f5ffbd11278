#!/usr/bin/env bash
# The Windows vomesh.exe under Wine on one level, against the Linux build on
# the same files: the classic outputs (level_tex.pnm, heightmap.obj,
# heightmap.obj.mtl), the --glb export by default, with --filter linear,
# --quantize and --meshopt, and what each run printed must be the same
# bytes. The argument is "sample" or make_level's arguments.
source "$(dirname "$0")/lib.sh"

level=$1
MakeLevel "$level" "$work"
files=("$level_inputs/level.hmp" "$level_inputs/level.bank" "$level_inputs/level.texmap")

mkdir -p "$work/linux" "$work/windows"
RunLinux "$work/linux" "${files[@]}"
RunWindows "$work/windows" "${files[@]}"
Expect "exit status" 0 "$(cat "$work/windows/status")"
ExpectSameBytes "standard output" "$work/linux/stdout" "$work/windows/stdout"
for output in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  ExpectSameBytes "$output" "$work/linux/$output" "$work/windows/$output"
done

# Every variant of the GLB export: a name for its folders, then vomesh's
# options for it. --meshopt's encoders are meshoptimizer built from the same
# source on both sides.
for entry in "glb" "linear --filter linear" "quantized --quantize" "meshopt --meshopt"; do
  read -r variant options <<< "$entry"
  # shellcheck disable=SC2086  # the variant's options, split on purpose
  set -- $options --glb level.glb
  mkdir -p "$work/linux-$variant" "$work/windows-$variant"
  RunLinux "$work/linux-$variant" "$@" "${files[@]}"
  RunWindows "$work/windows-$variant" "$@" "${files[@]}"
  Expect "$* exit status" 0 "$(cat "$work/windows-$variant/status")"
  ExpectSameBytes "$* standard output" "$work/linux-$variant/stdout" "$work/windows-$variant/stdout"
  ExpectSameBytes "$*: level.glb" "$work/linux-$variant/level.glb" "$work/windows-$variant/level.glb"
  Expect "files beside level.glb ($*)" "level.glb status stderr stdout" \
    "$(ls "$work/windows-$variant" | tr '\n' ' ' | sed 's/ $//')"
done

# make_level.exe writes the same level as the Linux make_level.
if [ "$level" != sample ]; then
  # shellcheck disable=SC2086
  (cd "$work" && "$WINE" "$MAKE_LEVEL_EXE" $level windows-level >/dev/null)
  for input in level.hmp level.bank level.texmap; do
    ExpectSameBytes "make_level.exe's $input" "$level_inputs/$input" "$work/windows-level/$input"
  done
fi
echo "compared on level '$level': Linux vomesh against vomesh.exe under Wine"
Finish
