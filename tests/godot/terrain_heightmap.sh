#!/usr/bin/env bash
# Godot 4.6 (Debian sid's, in the cached chroot of scripts/debian-chroot.sh)
# builds a HeightMapShape3D from the terrain export's .r16 with the values
# of its .terrain.json, and its vertices lie on the GLB's mesh as Godot
# imports it (terrain_heightmap.gd). On the bundled sample and on a level
# of several chunks.
# usage: terrain_heightmap.sh   (VOMESH, MAKE_LEVEL, VOMESH_SOURCE_DIR from CTest)
set -euo pipefail
source_dir=$VOMESH_SOURCE_DIR
chroot_script=$source_dir/scripts/debian-chroot.sh
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP entering the sid chroot needs root" >&2
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vomesh-godot-XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$chroot_script" ensure sid

failures=0
for level in sample "70 37 7"; do
  dir=$work/${level// /-}
  mkdir -p "$dir/terrain"
  if [ "$level" = sample ]; then
    inputs=$source_dir/examples/sample
  else
    inputs=$dir/level
    # shellcheck disable=SC2086  # make_level's three arguments
    "$MAKE_LEVEL" $level "$inputs" >/dev/null
  fi
  files=("$inputs/level.hmp" "$inputs/level.bank" "$inputs/level.texmap")
  "$VOMESH" --glb "$dir/level.glb" "${files[@]}" >/dev/null
  "$VOMESH" --terrain "$dir/terrain" "${files[@]}" >/dev/null
  mkdir -p "$dir/home"
  if bash "$chroot_script" run sid --bind "$work" --bind "$source_dir" -- \
    env HOME="$dir/home" godot --headless --script "$source_dir/tests/godot/terrain_heightmap.gd" -- \
    "$dir/level.glb" "$dir/terrain/level.r16" "$dir/terrain/level.terrain.json" >"$dir/godot.txt" 2>&1 &&
    grep -q '^OK ' "$dir/godot.txt"; then
    echo "level $level: $(grep '^OK ' "$dir/godot.txt")"
  else
    cat "$dir/godot.txt" >&2
    echo "FAIL level $level" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
