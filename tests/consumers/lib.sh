# Shared by the consumer tests and the Godot terrain case: make vomesh's
# outputs for a level of the test table, require a tool, compare what a tool
# reported with what the level must give. Sourced; expects VOMESH,
# MAKE_LEVEL and VOMESH_SOURCE_DIR in the environment (set by CTest).
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# scripts/install-deps.sh installs every tool these tests use: a missing one
# is a failure, never a skip.
RequireTool() {  # program, Debian package
  command -v "$1" >/dev/null || {
    echo "FAIL $1 not found: install Debian's $2 (scripts/install-deps.sh does)" >&2
    exit 1
  }
}

# The extent that `assimp info` reports (in `info`) for the mesh of a level
# of width x height cells: x from -0.2 x width to 0.2 x width - 0.1, z
# likewise with the height, every y within 0 .. 2.55.
ExpectLevelExtent() {  # info file, width, height
  local info=$1 width=$2 height=$3 min_x min_y min_z max_x max_y max_z
  read -r min_x min_y min_z < <(sed -n 's/^Minimum point *//p' "$info" | tr -d '()\r')
  read -r max_x max_y max_z < <(sed -n 's/^Maximum point *//p' "$info" | tr -d '()\r')
  Expect "least x" "$(awk -v n="$width" 'BEGIN { printf "%.6f", -0.2 * n }')" "$min_x"
  Expect "greatest x" "$(awk -v n="$width" 'BEGIN { printf "%.6f", 0.2 * n - 0.1 }')" "$max_x"
  Expect "least z" "$(awk -v n="$height" 'BEGIN { printf "%.6f", -0.2 * n }')" "$min_z"
  Expect "greatest z" "$(awk -v n="$height" 'BEGIN { printf "%.6f", 0.2 * n - 0.1 }')" "$max_z"
  Expect "y within 0 .. 2.55" "yes" "$(awk -v a="$min_y" -v b="$max_y" 'BEGIN { print (a >= 0 && b <= 2.55) ? "yes" : "no" }')"
}

# A fresh folder removed when the test ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/vomesh-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Converts `level` into `dir`: "sample" is the bundled sample level,
# "W H SEED" (options of make_level may come first) a level that make_level
# generates. Leaves the folder of the
# level's three files in `level_inputs` (MakeLevel, tests/checks.sh).
MakeOutputs() {  # level, dir
  local level=$1 dir=$2
  mkdir -p "$dir"
  MakeLevel "$level" "$dir"
  (cd "$dir" && "$VOMESH" "$level_inputs/level.hmp" "$level_inputs/level.bank" "$level_inputs/level.texmap" >/dev/null)
}

# The binary glTF export of the level that MakeOutputs converted last, as
# `dir`/`name`, with the vomesh options that follow (none for the default).
MakeGlb() {  # dir, name, options...
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && "$VOMESH" "$@" --glb "$name" "$level_inputs/level.hmp" "$level_inputs/level.bank" \
    "$level_inputs/level.texmap") > "$dir/glb-run.txt" 2>&1 || {
    cat "$dir/glb-run.txt" >&2
    echo "FAIL vomesh $* --glb $name failed" >&2
    exit 1
  }
}

# MakeOutputs, then the default binary glTF export of the same level as
# `dir`/level.glb.
MakeOutputsAndGlb() {  # level, dir
  MakeOutputs "$1" "$2"
  MakeGlb "$2" level.glb
}

# The variants of the export that the glTF consumers open, one a line:
# a file name, then vomesh's options for it.
GLB_VARIANTS="level.glb
level-linear.glb --filter linear
level-quantized.glb --quantize"

# The folder of the Node consumers; `npm ci` there (scripts/test.sh runs it)
# fills its node_modules from the committed package-lock.json.
gltf_consumers=$VOMESH_SOURCE_DIR/tests/consumers/gltf

RequireNodeModules() {
  RequireTool node nodejs
  local package
  for package in gltf-validator three playwright-core meshoptimizer; do
    [ -f "$gltf_consumers/node_modules/$package/package.json" ] || {
      echo "FAIL npm package $package missing: run 'npm ci' in $gltf_consumers (scripts/test.sh does)" >&2
      exit 1
    }
  done
}
