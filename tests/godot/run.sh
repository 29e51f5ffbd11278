#!/usr/bin/env bash
# Runs one case of the Godot add-on's tests. Each case copies the sample
# level into a throw-away project with the add-on (and the vomesh under
# test as its bundled program), runs Godot 4 from Debian sid's chroot
# (scripts/debian-chroot.sh) on it, and checks the imported scene with
# check.gd. `godot --import` ends with status 0 even after a failed import,
# so every Godot run's log is read too: an error line fails the case unless
# the case expects it.
#
#   bash run.sh <case>
# with VOMESH, MAKE_LEVEL and VOMESH_SOURCE_DIR set (tests/godot/CMakeLists.txt).
#
# case         what it does, what must hold
# default      import; nodes, chunks, vertex and triangle counts equal the
#              GLB's, nearest filter, no repeat, mipmaps, every atlas pixel
# linear       the same with the filter option set to linear
# quantized    the same with quantized storage (KHR_mesh_quantization)
# materials    the page's material saved beside the level is used, and kept
#              through a re-import caused by a changed bank
# missing_texmap  import, then remove the .texmap: the watcher re-imports,
#              vomesh's line is in the log, the run ends, the scene is kept
# cut_hmp      import, then cut the .hmp short: vomesh's line is in the log,
#              the previous scene is kept; a cut level never imported fails
# sibling_changed  import, then change the .bank: the open editor re-imports
#              and the scene's pixels are the new bank's
# sibling_changed_failing  the .texmap removed and the .bank changed: one
#              re-import, one error, and the editor run ends in time
# editor_pixels  the editor opens a scene that uses the level, on a virtual
#              display: every atlas pixel is still the page's
# render       an unshaded top view on mesa's software Vulkan: >= 99 % of
#              the terrain's pixels are atlas colours
# collision    the collision option: a ray at each mesh point meets the
#              height shape at the mesh's height
set -euo pipefail
case_name=${1:?usage: run.sh <case>}
source_dir=${VOMESH_SOURCE_DIR:?}
vomesh=$(realpath "${VOMESH:?}")
here=$source_dir/tests/godot

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the Godot cases run Godot in a chroot, which needs root"
  exit 77
fi
bash "$source_dir/scripts/debian-chroot.sh" ensure sid

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vomesh-godot-XXXXXX")
trap 'status=$?; if [ $status -ne 0 ] && [ -f "$log" ]; then echo "--- Godot log"; cat "$log"; fi; rm -rf "$scratch"' EXIT
project=$scratch/project
facts=$scratch/facts
log=$scratch/godot.log

Fail() {
  echo "FAIL $case_name: $*" >&2
  exit 1
}

# The project: the add-on, enabled, with this build's vomesh as its
# bundled program; the sample level. The check build's vomesh links
# meshoptimizer dynamically, which sid does not have under that name: its
# copy rides along in the program's folder.
mkdir -p "$project/addons" "$scratch/lib"
cp -r "$source_dir/godot/addons/vomesh" "$project/addons/"
mkdir -p "$project/addons/vomesh/bin/linux-x86_64"
cp "$vomesh" "$project/addons/vomesh/bin/linux-x86_64/vomesh"
for library in $(ldd "$vomesh" | awk '/libmeshoptimizer/ { print $3 }'); do
  cp "$library" "$scratch/lib/"
done
cp "$source_dir/examples/sample/level."{hmp,bank,texmap} "$project/"
cat > "$project/project.godot" <<'GODOT'
config_version=5

[application]
config/name="vomesh test"

[editor_plugins]
enabled=PackedStringArray("res://addons/vomesh/plugin.cfg")
GODOT
cp "$here/check.gd" "$project/check.gd"

# What the scene must hold: the GLB that vomesh itself writes with the
# case's options.
Facts() {
  rm -rf "$facts" && mkdir -p "$facts"
  (cd "$project" && "$vomesh" --glb "$facts/level.glb" "$@" -- level.hmp level.bank level.texmap >/dev/null)
  python3 "$here/glb_facts.py" "$facts/level.glb" "$facts"
}

# One Godot run in the sid chroot, its output appended to the log. Godot's
# user data and caches stay in the scratch folder.
Godot() {
  echo "== godot $*" >>"$log"
  local status=0
  timeout -k 10 "${GODOT_TIMEOUT:-300}" bash "$source_dir/scripts/debian-chroot.sh" run sid --bind "$scratch" -- \
    env HOME="$scratch/home" XDG_CACHE_HOME="$scratch/home/cache" LD_LIBRARY_PATH="$scratch/lib" \
    "${GODOT_PREFIX[@]}" godot --audio-driver Dummy --path "$project" "$@" >>"$log" 2>&1 || status=$?
  return $status
}
GODOT_PREFIX=()

# The log from the mark on, for the case's own runs.
Mark() { wc -l <"$log" 2>/dev/null || echo 0; }
Since() { tail -n "+$(($1 + 1))" "$log"; }

# No error line in the log since the mark, but those matching $2 (an
# extended regular expression the case expects).
NoErrors() {
  local errors
  errors=$(Since "$1" | grep -E 'ERROR|SCRIPT ERROR|CHECK FAILED|Error importing' | grep -vE "${2:-^$}" || true)
  [ -z "$errors" ] || Fail "errors in Godot's log:
$errors"
}

Import() { Godot --headless --import; }
Check() {
  local what=$1
  shift
  Godot --headless --script res://check.gd -- "$what" "$facts" "$@" || Fail "check $what failed"
}
# The editor, without a window, for as many main-loop iterations as given:
# long enough for the watcher's one-second poll to see a change.
Editor() { Godot --headless --editor --quit-after "${1:-600}"; }
SetOption() { sed -i "s|^$1=.*|$1=$2|" "$project/level.hmp.import"; }
ChangeBank() {
  python3 - "$project/level.bank" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for index in range(len(data) - 2048, len(data)):
  data[index] ^= 0x5A
open(path, "wb").write(data)
PY
}

mkdir -p "$scratch/home"
: >"$log"
Godot --version >/dev/null || Fail "godot does not run in the sid chroot"
echo "godot $(tail -1 "$log")"
mark=$(Mark)

case $case_name in
  default)
    Facts
    Import
    Check scene
    NoErrors "$mark"
    ;;
  linear | quantized)
    Import
    if [ "$case_name" = linear ]; then SetOption vomesh/filter 1; Facts --filter linear; fi
    if [ "$case_name" = quantized ]; then SetOption vomesh/quantized true; Facts --quantize; fi
    Import
    if [ "$case_name" = quantized ]; then
      grep -q KHR_mesh_quantization "$project"/.godot/vomesh/level-*.glb || Fail "the level was not imported quantized"
    fi
    Check scene
    NoErrors "$mark"
    ;;
  materials)
    Import
    Facts
    name=$(python3 -c 'import json,sys; print(next(iter(json.load(open(sys.argv[1]))["pages"])))' "$facts/facts.json")
    cat >"$project/page.tres" <<'TRES'
[gd_resource type="StandardMaterial3D" format=3]

[resource]
albedo_color = Color(1, 0.5, 0.25, 1)
TRES
    SetOption _subresources "{\"materials\": {\"$name\": {\"use_external/enabled\": true, \"use_external/path\": \"res://page.tres\"}}}"
    Import
    Check material res://page.tres
    ChangeBank
    Editor
    grep -q "vomesh: level.bank changed, re-importing res://level.hmp" "$log" || Fail "the changed bank was not re-imported"
    Check material res://page.tres
    NoErrors "$mark"
    ;;
  missing_texmap | sibling_changed_failing)
    Facts
    Import
    rm "$project/level.texmap"
    [ "$case_name" = sibling_changed_failing ] && ChangeBank
    start=$(date +%s)
    Editor 1500 || Fail "the editor run did not end by itself (status $?)"
    echo "editor run: $(($(date +%s) - start)) s"
    reimports=$(grep -c "changed, re-importing res://level.hmp" "$log" || true)
    [ "$reimports" = 1 ] || Fail "$reimports re-imports of the failing level, expected 1"
    grep -q "res://level.hmp: vomesh: cannot open '$project/level.texmap' for reading: File not found (the scene of the last good import is kept)" "$log" ||
      Fail "vomesh's line is not in the log"
    errors=$(grep -c "vomesh: cannot open" "$log" || true)
    [ "$errors" = 1 ] || Fail "$errors error lines for the failing level, expected 1"
    Check scene
    NoErrors "$mark"
    ;;
  cut_hmp)
    Facts
    Import
    head -c 5000 "$project/level.hmp" >"$project/cut" && mv "$project/cut" "$project/level.hmp"
    Import
    grep -q "res://level.hmp: vomesh: reading '$project/level.hmp': Read past end of file (the scene of the last good import is kept)" "$log" ||
      Fail "vomesh's line is not in the log"
    Check scene
    # A cut level that was never imported has no scene to keep: the import
    # fails, with vomesh's line.
    rm -rf "$project/.godot" "$project/level.hmp.import"
    Import
    grep -q "res://level.hmp: vomesh: reading '$project/level.hmp': Read past end of file$" "$log" ||
      Fail "vomesh's line is not in the log of the first import"
    if Godot --headless --script res://check.gd -- scene "$facts"; then Fail "a failed first import left a scene"; fi
    ;;
  sibling_changed)
    Import
    ChangeBank
    Facts
    Editor
    grep -q "vomesh: level.bank changed, re-importing res://level.hmp" "$log" || Fail "the changed bank was not re-imported"
    Check scene
    NoErrors "$mark"
    ;;
  editor_pixels)
    Facts
    Import
    cat >"$project/main.tscn" <<'TSCN'
[gd_scene load_steps=2 format=3]

[ext_resource type="PackedScene" path="res://level.hmp" id="1"]

[node name="main" type="Node3D"]

[node name="level" parent="." instance=ExtResource("1")]
TSCN
    GODOT_PREFIX=(xvfb-run -a -s "-screen 0 1280x1024x24")
    Godot --editor --rendering-driver vulkan --quit-after 600 res://main.tscn || Fail "the editor did not open the scene"
    GODOT_PREFIX=()
    Check scene
    if find "$project" -path "$project/.godot" -prune -o -name '*.png' -print | grep -q .; then
      Fail "the import left picture files in the project, which Godot would compress"
    fi
    NoErrors "$mark"
    ;;
  render)
    Facts
    Import
    GODOT_PREFIX=(xvfb-run -a -s "-screen 0 1280x1024x24")
    Godot --rendering-driver vulkan --script res://check.gd -- render "$facts" "${GODOT_PICTURE:-$scratch/render.png}" ||
      Fail "check render failed"
    grep -E "^render: " "$log"
    if [ -n "${GODOT_SAMPLE_PICTURE:-}" ]; then
      Godot --rendering-driver vulkan --script res://check.gd -- picture "$facts" "$scratch/sample.png" ||
        Fail "no picture"
      cp "$scratch/sample.png" "$GODOT_SAMPLE_PICTURE"
    fi
    ;;
  collision)
    Facts
    Import
    SetOption vomesh/collision true
    # Godot stores a mesh's positions as 16-bit steps of its box unless
    # told not to: the mesh compared is then the GLB's floats.
    SetOption meshes/force_disable_compression true
    grep -q "^meshes/force_disable_compression=true" "$project/level.hmp.import" || Fail "no option meshes/force_disable_compression"
    Import
    Check collision
    grep -E "^collision: " "$log"
    NoErrors "$mark"
    ;;
  *)
    Fail "unknown case"
    ;;
esac
echo "PASS godot.$case_name"
