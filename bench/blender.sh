#!/usr/bin/env bash
# The Blender import benchmark, per Blender version: Debian 12's 3.4 on the
# host, and 4.3 and 5.2 in the Debian trixie and sid chroots
# (scripts/debian-chroot.sh). At 256 x 256 and 418 x 418 cells (or the sizes
# given) each Blender, without a window, imports the same generated level
# with the add-on (its zip built from build/check/vomesh; installed the
# legacy way in 3.4 and as an extension in 4.3 and 5.2), imports the file
# of `vomesh --glb` with its own glTF importer, and makes the floor: an
# empty mesh of the add-on's counts (vertices, edges, triangles, one UV map)
# in a scene, without any importer; each of the three ends with the scene
# evaluated, inside the time measured. Rounds are interleaved
# (every version and every importer once, then again), RUNS rounds
# (default 3). Prints per size and version the medians of the import alone
# (the operator call, timed inside Blender; for the add-on it includes
# running vomesh, whose run alone is a column of its own) and of the
# Blender process's peak resident memory (/usr/bin/time -v), and the
# ratios. The goals: the add-on's import at most 1.3 x the floor and 1/4 of
# the glTF importer; its peak at most 1.1 x the floor's. See
# bench/README.md, "Blender import".
#
#   bash bench/blender.sh [sizes...]        e.g. bash bench/blender.sh 256 418
#   BLENDER_VERSIONS="3.4 5.2" RUNS=5 bash bench/blender.sh 256
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)
sizes=("$@")
[ $# -gt 0 ] || sizes=(256 418)
runs=${RUNS:-3}
read -r -a versions <<< "${BLENDER_VERSIONS:-3.4 4.3 5.2}"
vomesh=$root/build/check/vomesh make_level=$root/build/check/make_level
[ -x "$vomesh" ] && [ -x "$make_level" ] || {
  echo "build first: cmake --preset check && cmake --build --preset check --target vomesh make_level" >&2; exit 1; }

# In the build folder, which the chroots bind at the same path.
scratch=$(mktemp -d "$root/build/check/bench-blender.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
bash scripts/build-blender-addon.sh "$scratch/vomesh_import.zip" "$vomesh" >/dev/null
script=$root/bench/blender/import_level.py

suite_of() { case $1 in 3.4) echo host ;; 4.3) echo trixie ;; 5.2) echo sid ;; *) echo "no Blender $1" >&2; exit 2 ;; esac; }

# Runs Blender of a version with its own user folders in the scratch folder.
Blender() {
  local version=$1 suite
  shift
  suite=$(suite_of "$version")
  local settings=(HOME="$scratch/$version/home" BLENDER_USER_SCRIPTS="$scratch/$version/scripts"
    BLENDER_USER_CONFIG="$scratch/$version/config" BLENDER_USER_EXTENSIONS="$scratch/$version/extensions")
  if [ "$suite" = host ]; then
    env "${settings[@]}" blender "$@"
  else
    bash scripts/debian-chroot.sh run "$suite" --bind "$root" --bind "$scratch" -- env "${settings[@]}" blender "$@"
  fi
}

for version in "${versions[@]}"; do
  mkdir -p "$scratch/$version"/{home,scripts,config,extensions}
  if [ "$(suite_of "$version")" != host ]; then
    bash scripts/debian-chroot.sh ensure "$(suite_of "$version")"
    Blender "$version" --command extension install-file -r user_default -e "$scratch/vomesh_import.zip" >/dev/null
  fi
done

# One Blender run: appends "import_seconds peak_mb" to the given file.
Measure() {
  local version=$1 into=$2 start=()
  shift 2
  # 3.4 has the add-on installed by import_level.py into factory settings;
  # the others load the extension enabled in their scratch preferences.
  [ "$version" = 3.4 ] && start=(--factory-startup)
  /usr/bin/time -v -o "$scratch/time" bash -c '"$@"' Blender Blender "$version" -b "${start[@]}" \
    --python-exit-code 1 --python "$script" -- "$@" > "$scratch/out" 2>&1 || { cat "$scratch/out" >&2; exit 1; }
  grep '^import seconds' "$scratch/out" | sed "s/^/$version /" >> "$scratch/made"
  awk -v import="$(sed -n 's/^import seconds \([0-9.]*\).*/\1/p' "$scratch/out")" '
    /Maximum resident set size/ { mb = $NF / 1024 }
    END { printf "%s %.0f\n", import, mb }' "$scratch/time" >> "$into"
}
export -f Blender suite_of
export scratch root

Median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
Ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "| cells | Blender | add-on s | vomesh --glb s | glTF importer s | floor s | add-on ÷ glTF | add-on ÷ floor |" \
  "peak MB add-on / glTF / floor | add-on ÷ floor, memory |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---|---:|"
for size in "${sizes[@]}"; do
  level="$scratch/level$size"
  "$make_level" "$size" "$size" 7 "$level" >/dev/null
  for extension in hmp bank texmap; do mv "$level/level.$extension" "$level/terrain.$extension"; done
  # The converter's share of the add-on's import: vomesh --glb alone, as
  # the add-on runs it, a median of RUNS runs.
  for ((run = 0; run < runs; run++)); do
    /usr/bin/time -f %e -o "$scratch/time" "$vomesh" --glb "$level/terrain.glb" "$level"/terrain.{hmp,bank,texmap} \
      >/dev/null
    cat "$scratch/time"
  done | Median > "$scratch/vomesh_s"
  for version in "${versions[@]}"; do : > "$scratch/$version/addon"; : > "$scratch/$version/gltf"; : > "$scratch/$version/floor"; done
  for ((run = 0; run < runs; run++)); do
    for version in "${versions[@]}"; do
      Measure "$version" "$scratch/$version/addon" addon "$scratch/vomesh_import.zip" "$level/terrain.hmp"
      # The add-on's counts: "V import seconds S objects N vertices V edges E triangles T".
      read -r vertices edges triangles < <(tail -n 1 "$scratch/made" | awk '{ print $8, $10, $12 }')
      Measure "$version" "$scratch/$version/gltf" gltf "$level/terrain.glb"
      Measure "$version" "$scratch/$version/floor" floor "$vertices" "$edges" "$triangles"
    done
  done
  for version in "${versions[@]}"; do
    read -r addon_s addon_mb < <(for c in 1 2; do cut -d' ' -f$c "$scratch/$version/addon" | Median; done | xargs)
    read -r gltf_s gltf_mb < <(for c in 1 2; do cut -d' ' -f$c "$scratch/$version/gltf" | Median; done | xargs)
    read -r floor_s floor_mb < <(for c in 1 2; do cut -d' ' -f$c "$scratch/$version/floor" | Median; done | xargs)
    echo "| ${size}x${size} | $version | $addon_s | $(cat "$scratch/vomesh_s") | $gltf_s | $floor_s | $(Ratio "$addon_s" "$gltf_s") |" \
      "$(Ratio "$addon_s" "$floor_s") | $addon_mb / $gltf_mb / $floor_mb | $(Ratio "$addon_mb" "$floor_mb") |"
  done
  rm -rf "$level"
done
echo
echo "What each import made (Blender, seconds, objects, vertices, edges, triangles), run by run:"
sort -u "$scratch/made" | sed 's/^/  /'
