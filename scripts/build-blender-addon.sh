#!/usr/bin/env bash
# Builds the Blender add-on zip: blender/vomesh_import/ with the project's
# version stamped into bl_info and blender_manifest.toml, the programs it
# runs, LICENSE and THIRD-PARTY-NOTICES (scripts/addon_zip.py, reproducible).
#
#   bash scripts/build-blender-addon.sh <out.zip> <linux program> [<vomesh.exe>]
set -euo pipefail
exec python3 "$(dirname "$0")/addon_zip.py" blender "$@"
