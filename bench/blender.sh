#!/usr/bin/env bash
# The Blender import benchmark: at 256 x 256 and 418 x 418 cells (or the
# sizes given), imports the same generated level into Blender (no window)
# with the add-on (its zip built from build/check/vomesh) and with Blender's
# own glTF importer on `vomesh --glb`'s file, one after the other, RUNS times
# each (default 3). Prints the medians of the import alone (the operator
# call, timed inside Blender; for the add-on it includes running vomesh), of
# each Blender run's wall time (start, add-on install, import, quit) and of
# its peak resident memory (/usr/bin/time -v), and the ratios add-on / glTF
# importer; the goals are at most 1/4 of the time and 1/2 of the memory.
# A third row, "Blender floor", has Blender allocate an empty mesh of the
# add-on's counts (vertices, edges, triangles, one UV map) and evaluate the
# scene, without any importer: the least memory this Blender needs to hold
# that mesh. See bench/README.md, "Blender import".
#
#   bash bench/blender.sh [sizes...]        e.g. bash bench/blender.sh 256 418
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
sizes=("$@")
[ $# -gt 0 ] || sizes=(256 418)
runs=${RUNS:-3}
vomesh=build/check/vomesh make_level=build/check/make_level
[ -x "$vomesh" ] && [ -x "$make_level" ] || {
  echo "build first: cmake --preset check && cmake --build --preset check --target vomesh make_level" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/config"
export BLENDER_USER_SCRIPTS="$scratch/scripts" BLENDER_USER_CONFIG="$scratch/config"
bash scripts/build-blender-addon.sh "$scratch/vomesh_import.zip" "$vomesh" >/dev/null
script=$(pwd)/bench/blender/import_level.py

# One Blender run: prints "wall_seconds peak_mb import_seconds".
Measure() {
  /usr/bin/time -v -o "$scratch/time" blender -b --factory-startup --python-exit-code 1 --python "$script" -- "$@" \
    > "$scratch/out" 2>&1 || { cat "$scratch/out" >&2; exit 1; }
  grep '^import seconds' "$scratch/out" >> "$scratch/made"
  awk -v import="$(sed -n 's/^import seconds \([0-9.]*\).*/\1/p' "$scratch/out")" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /Maximum resident set size/ { mb = $NF / 1024 }
    END { printf "%.2f %.0f %s\n", wall, mb, import }' "$scratch/time"
}

Median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| cells | importer | import s | Blender wall s | peak MB | import time ratio | wall time ratio | memory ratio |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for size in "${sizes[@]}"; do
  level="$scratch/level$size"
  "$make_level" "$size" "$size" 7 "$level" >/dev/null
  mv "$level/level.hmp" "$level/terrain.hmp"; mv "$level/level.bank" "$level/terrain.bank"
  mv "$level/level.texmap" "$level/terrain.texmap"
  "$vomesh" --glb "$level/terrain.glb" "$level"/terrain.{hmp,bank,texmap} >/dev/null
  : > "$scratch/addon"; : > "$scratch/gltf"; : > "$scratch/floor"
  for ((run = 0; run < runs; run++)); do
    Measure addon "$scratch/vomesh_import.zip" "$level/terrain.hmp" >> "$scratch/addon"
    # The add-on's counts: "import seconds S objects N vertices V edges E triangles T".
    read -r vertices edges triangles < <(tail -n 1 "$scratch/made" | awk '{ print $7, $9, $11 }')
    Measure gltf "$level/terrain.glb" >> "$scratch/gltf"
    Measure floor "$vertices" "$edges" "$triangles" >> "$scratch/floor"
  done
  # Medians: wall, peak MB, import seconds.
  read -r addon_wall addon_mb addon_import < <(for c in 1 2 3; do cut -d' ' -f$c "$scratch/addon" | Median; done | xargs)
  read -r gltf_wall gltf_mb gltf_import < <(for c in 1 2 3; do cut -d' ' -f$c "$scratch/gltf" | Median; done | xargs)
  Ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  echo "| ${size}x${size} | add-on | $addon_import | $addon_wall | $addon_mb | $(Ratio "$addon_import" "$gltf_import") |" \
    "$(Ratio "$addon_wall" "$gltf_wall") | $(Ratio "$addon_mb" "$gltf_mb") |"
  read -r floor_wall floor_mb floor_import < <(for c in 1 2 3; do cut -d' ' -f$c "$scratch/floor" | Median; done | xargs)
  echo "| ${size}x${size} | glTF importer | $gltf_import | $gltf_wall | $gltf_mb | | | |"
  echo "| ${size}x${size} | Blender floor | $floor_import | $floor_wall | $floor_mb | | | $(Ratio "$floor_mb" "$gltf_mb") |"
  rm -rf "$level"
done
echo
echo "What each import made (objects, vertices, edges, triangles), run by run:"
sort -u "$scratch/made" | sed 's/^/  /'
