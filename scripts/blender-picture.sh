#!/usr/bin/env bash
# Draws docs/blender-sample.png: the sample level imported with the add-on
# (its zip built from build/check/vomesh) into Blender 5.2, in the Debian
# sid chroot (scripts/debian-chroot.sh) on a virtual X display, installed as
# a user installs an extension, and rendered with Cycles on the CPU.
#
#   bash scripts/blender-picture.sh [5.2 | 3.4]
#
# 3.4 renders with the host's Debian 12 Blender instead, the add-on
# installed the legacy way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
version=${1:-5.2}
[ -x build/check/vomesh ] || { echo "build first: cmake --preset check && cmake --build --preset check --target vomesh" >&2; exit 1; }
# In the build folder, which the chroot binds at the same path.
scratch=$(mktemp -d "$root/build/check/blender-picture.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,scripts,config,extensions}
settings=(HOME="$scratch/home" BLENDER_USER_SCRIPTS="$scratch/scripts" BLENDER_USER_CONFIG="$scratch/config"
  BLENDER_USER_EXTENSIONS="$scratch/extensions")
bash scripts/build-blender-addon.sh "$scratch/vomesh_import.zip" build/check/vomesh >/dev/null
render=(--python-exit-code 1 --python "$root/tools/blender-render-level.py" --
  "$scratch/vomesh_import.zip" "$root/examples/sample/level.hmp" "$scratch/picture.png")
case $version in
  3.4) env "${settings[@]}" blender -b --factory-startup "${render[@]}" >/dev/null ;;
  5.2)
    bash scripts/debian-chroot.sh ensure sid
    bash scripts/debian-chroot.sh run sid --bind "$root" --bind "$scratch" -- env "${settings[@]}" sh -c '
      blender --command extension install-file -r user_default -e "$1" >/dev/null && shift &&
      xvfb-run -a blender -b "$@"' sh "$scratch/vomesh_import.zip" "${render[@]}" >/dev/null ;;
  *) echo "$0: no Blender $version (5.2 or 3.4)" >&2; exit 2 ;;
esac
mv "$scratch/picture.png" docs/blender-sample.png
echo "docs/blender-sample.png: Blender $version"
