#!/usr/bin/env bash
# The Windows vomesh.exe under Wine on one level, against the Linux build on
# the same files: the classic outputs (level_tex.pnm, heightmap.obj,
# heightmap.obj.mtl), the --glb export, and what each run printed must be
# the same bytes. The argument is "sample" or make_level's arguments.
source "$(dirname "$0")/lib.sh"

level=$1
if [ "$level" = sample ]; then
  inputs=$VOMESH_SOURCE_DIR/examples/sample
else
  inputs=$work/level
  # shellcheck disable=SC2086  # make_level's arguments, split on purpose
  "$MAKE_LEVEL" $level "$inputs" >/dev/null
fi
files=("$inputs/level.hmp" "$inputs/level.bank" "$inputs/level.texmap")

mkdir -p "$work/linux" "$work/windows"
RunLinux "$work/linux" "${files[@]}"
RunWindows "$work/windows" "${files[@]}"
Expect "exit status" 0 "$(cat "$work/windows/status")"
ExpectSameBytes "standard output" "$work/linux/stdout" "$work/windows/stdout"
for output in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  ExpectSameBytes "$output" "$work/linux/$output" "$work/windows/$output"
done

mkdir -p "$work/linux-glb" "$work/windows-glb"
RunLinux "$work/linux-glb" --glb level.glb "${files[@]}"
RunWindows "$work/windows-glb" --glb level.glb "${files[@]}"
Expect "--glb exit status" 0 "$(cat "$work/windows-glb/status")"
ExpectSameBytes "--glb standard output" "$work/linux-glb/stdout" "$work/windows-glb/stdout"
ExpectSameBytes "level.glb" "$work/linux-glb/level.glb" "$work/windows-glb/level.glb"
Expect "files beside level.glb" "level.glb status stderr stdout" "$(ls "$work/windows-glb" | tr '\n' ' ' | sed 's/ $//')"

# make_level.exe writes the same level as the Linux make_level.
if [ "$level" != sample ]; then
  # shellcheck disable=SC2086
  (cd "$work" && "$WINE" "$MAKE_LEVEL_EXE" $level windows-level >/dev/null)
  for input in level.hmp level.bank level.texmap; do
    ExpectSameBytes "make_level.exe's $input" "$inputs/$input" "$work/windows-level/$input"
  done
fi
echo "compared on level '$level': Linux vomesh against vomesh.exe under Wine"
Finish
