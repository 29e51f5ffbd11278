#!/usr/bin/env bash
# The Godot import benchmark: at 256 x 256 and 418 x 418 cells (or the
# sizes given), one generated level is imported by Godot 4 (Debian sid's,
# in the chroot of scripts/debian-chroot.sh) into fresh projects, side by
# side in one run, RUNS times each (default 3):
#   empty    a project with nothing to import (Godot's own start and quit)
#   glb      the level's default GLB (`vomesh --glb`), Godot's glTF importer
#   hmp      the level's .hmp with the add-on, which runs vomesh itself
# every project with Godot's default scene options (LODs and shadow meshes
# generated). Prints the medians of the wall time of `godot --headless
# --import` and of the bytes written to .godot/imported, vomesh's own time
# for the GLB, and the ratio hmp / glb (goal: at most 1.1). See
# bench/README.md, "Godot import".
#
#   bash bench/godot.sh [sizes...]        e.g. bash bench/godot.sh 256 418
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
sizes=("$@")
[ $# -gt 0 ] || sizes=(256 418)
runs=${RUNS:-3}
vomesh=$(realpath build/check/vomesh) make_level=build/check/make_level
[ -x "$vomesh" ] && [ -x "$make_level" ] || {
  echo "build first: cmake --preset check && cmake --build --preset check --target vomesh make_level" >&2; exit 1; }
bash scripts/debian-chroot.sh ensure sid

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/lib" "$scratch/home"
# The check build links meshoptimizer dynamically; sid has it under another
# name, so its copy rides along (as in tests/godot/run.sh).
for library in $(ldd "$vomesh" | awk '/libmeshoptimizer/ { print $3 }'); do cp "$library" "$scratch/lib/"; done

# A fresh project folder $1 with the file $2 in it (none for the empty one)
# and, for a level, the add-on.
Project() {
  rm -rf "$1" && mkdir -p "$1"
  printf 'config_version=5\n\n[application]\nconfig/name="bench"\n' > "$1/project.godot"
  case "${2:-}" in
    *.hmp)
      mkdir -p "$1/addons/vomesh/bin/linux-x86_64"
      cp godot/addons/vomesh/*.gd godot/addons/vomesh/plugin.cfg "$1/addons/vomesh/"
      cp "$vomesh" "$1/addons/vomesh/bin/linux-x86_64/vomesh"
      printf '\n[editor_plugins]\nenabled=PackedStringArray("res://addons/vomesh/plugin.cfg")\n' >> "$1/project.godot"
      cp "${2%.hmp}".{hmp,bank,texmap} "$1/"
      ;;
    ?*) cp "$2" "$1/" ;;
  esac
}

# One import into a fresh project: prints "seconds imported_bytes". Every
# project is first opened once without the file to import (Godot makes its
# .godot folder, the add-on's scripts are registered as when a user
# enables it); that start is not timed.
Measure() {
  Project "$scratch/project" "${1:-}"
  local godot=(bash scripts/debian-chroot.sh run sid --bind "$scratch" -- env HOME="$scratch/home"
    LD_LIBRARY_PATH="$scratch/lib" godot --headless --path "$scratch/project")
  local file=""
  [ -z "${1:-}" ] || file=$scratch/project/$(basename "$1")
  [ -z "$file" ] || mv "$file" "$scratch/aside"
  "${godot[@]}" --import > "$scratch/out" 2>&1 || { cat "$scratch/out" >&2; exit 1; }
  [ -z "$file" ] || mv "$scratch/aside" "$file"
  local start end
  start=$(date +%s.%N)
  "${godot[@]}" --import > "$scratch/out" 2>&1 || { cat "$scratch/out" >&2; exit 1; }
  end=$(date +%s.%N)
  if grep -E '^ERROR' "$scratch/out" >&2; then exit 1; fi
  echo "$(echo "$end - $start" | bc) $(du -s -b "$scratch/project/.godot/imported" 2>/dev/null | cut -f1 || echo 0)"
}

Median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| cells | empty project s | GLB import s | .hmp import s | vomesh --glb s | .hmp / GLB | GLB imported MB | .hmp imported MB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for size in "${sizes[@]}"; do
  level="$scratch/level$size"
  "$make_level" "$size" "$size" 7 "$level" >/dev/null
  for extension in hmp bank texmap; do mv "$level/level.$extension" "$level/terrain.$extension"; done
  : > "$scratch/empty"; : > "$scratch/glb"; : > "$scratch/hmp"; : > "$scratch/vomesh"
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s.%N)
    "$vomesh" --glb "$level/terrain.glb" "$level"/terrain.{hmp,bank,texmap} >/dev/null
    echo "$(date +%s.%N) - $start" | bc >> "$scratch/vomesh"
    Measure >> "$scratch/empty"
    Measure "$level/terrain.glb" >> "$scratch/glb"
    Measure "$level/terrain.hmp" >> "$scratch/hmp"
  done
  empty=$(cut -d' ' -f1 "$scratch/empty" | Median)
  glb=$(cut -d' ' -f1 "$scratch/glb" | Median) hmp=$(cut -d' ' -f1 "$scratch/hmp" | Median)
  glb_mb=$(cut -d' ' -f2 "$scratch/glb" | Median) hmp_mb=$(cut -d' ' -f2 "$scratch/hmp" | Median)
  awk -v size="$size" -v empty="$empty" -v glb="$glb" -v hmp="$hmp" -v vomesh="$(Median < "$scratch/vomesh")" \
    -v glb_mb="$glb_mb" -v hmp_mb="$hmp_mb" 'BEGIN {
      printf "| %d x %d | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %.1f |\n", size, size, empty, glb, hmp, vomesh,
        hmp / glb, glb_mb / 1e6, hmp_mb / 1e6 }'
done
