#!/usr/bin/env bash
# Godot 4.6 (Debian sid's, in the cached chroot of scripts/debian-chroot.sh)
# builds a HeightMapShape3D from the terrain export's .r16 with the values
# of its .terrain.json, and its vertices lie on the GLB's mesh as Godot
# imports it (terrain_heightmap.gd). On the bundled sample and on a level
# of several chunks.
# usage: terrain_heightmap.sh   (VOMESH, MAKE_LEVEL, VOMESH_SOURCE_DIR from CTest)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP entering the sid chroot needs root" >&2
  exit 77
fi
source "$(dirname "$0")/../consumers/lib.sh"
chroot_script=$VOMESH_SOURCE_DIR/scripts/debian-chroot.sh
bash "$chroot_script" ensure sid

for level in sample "70 37 7"; do
  dir=$work/${level// /-}
  mkdir -p "$dir/terrain" "$dir/home"
  MakeLevel "$level" "$dir"
  MakeGlb "$dir" level.glb
  "$VOMESH" --terrain "$dir/terrain" "$level_inputs/level.hmp" "$level_inputs/level.bank" \
    "$level_inputs/level.texmap" >/dev/null
  if bash "$chroot_script" run sid --bind "$work" --bind "$VOMESH_SOURCE_DIR" -- \
    env HOME="$dir/home" godot --headless --script "$VOMESH_SOURCE_DIR/tests/godot/terrain_heightmap.gd" -- \
    "$dir/level.glb" "$dir/terrain/level.r16" "$dir/terrain/level.terrain.json" >"$dir/godot.txt" 2>&1 &&
    grep -q '^OK ' "$dir/godot.txt"; then
    echo "level $level: $(grep '^OK ' "$dir/godot.txt")"
  else
    cat "$dir/godot.txt" >&2
    Fail "level $level"
  fi
done
Finish
