#!/usr/bin/env bash
# Runs one case of import_test.py in Blender without a window, with Blender's
# user folders (where the add-on is installed and enabled) and the temporary
# folder in a scratch folder, so the machine's own configuration is never
# touched.
#
#   bash run.sh <case> <add-on zip>
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/config" "$scratch/tmp"
export BLENDER_USER_SCRIPTS="$scratch/scripts" BLENDER_USER_CONFIG="$scratch/config" TMPDIR="$scratch/tmp"
script="$(dirname "$0")/import_test.py"
if [ "$1" = undo ]; then
  # Blender keeps no undo steps in background mode (-b): the undo case runs
  # with a window, on a virtual X display of its own.
  xvfb-run -a blender --factory-startup --python-exit-code 1 --python "$script" -- "$1" "$2"
else
  blender -b --factory-startup --python-exit-code 1 --python "$script" -- "$1" "$2"
fi
