#!/usr/bin/env bash
# The stages of src/ depend one way: the level knows only the services, the
# classic outputs, the glTF export and the terrain export each know the
# level and the services but never each other, the services know nothing above them, and no stage
# includes the driver's headers (those directly in src/). Project headers
# are included by their path under src/. Fails, naming each line, where an
# include crosses that order.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
failures=0
Check() {  # folder, the folders (and driver headers) it may not include
  local hits
  hits=$(grep -HnE "^#include \"(($2)/|[^/\"]+\")" -r "$src/$1" || true)
  if [ -n "$hits" ]; then
    printf 'src/%s may not include %s or a header of the driver:\n%s\n' "$1" "$2" "$hits" >&2
    failures=$((failures + 1))
  fi
}
Check services 'level|classic|gltf|terrain'
Check level 'classic|gltf|terrain'
Check classic 'gltf|terrain'
Check gltf 'classic|terrain'
Check terrain 'classic|gltf'
[ "$failures" -eq 0 ] && echo "the include order holds"
exit "$failures"
