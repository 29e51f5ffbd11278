#!/usr/bin/env bash
# Builds the Godot add-on zip: godot/addons/vomesh/ as the zip's
# addons/vomesh/, with the project's version stamped into plugin.cfg, the
# programs it runs, LICENSE and THIRD-PARTY-NOTICES (scripts/addon_zip.py,
# reproducible). Unpacked into a project's folder, it is the project's
# addons/vomesh/.
#
#   bash scripts/build-godot-addon.sh <out.zip> <linux program> [<vomesh.exe>]
set -euo pipefail
exec python3 "$(dirname "$0")/addon_zip.py" godot "$@"
