#!/usr/bin/env bash
# Writes the static extension repository of the Blender add-on: the index
# that Blender 4.2 and later read from a repository's address, made by
# Blender's own `blender --command extension server-generate` (Blender 5.2,
# in the Debian sid chroot of scripts/debian-chroot.sh). The index names the
# zip by its file name, so it goes into the zip's folder: served together,
# the two are the repository (docs/blender.md, "Updates").
#
#   bash scripts/blender-extension-repository.sh <add-on zip>
#
# Writes index.json beside the zip. The index holds the zip's size and
# hash and no time, so the same zip gives the same bytes.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <add-on zip>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath "$1")
folder=$(dirname "$zip")
[ "$(id -u)" = 0 ] || { echo "$0: the sid chroot needs root" >&2; exit 1; }
# Blender indexes every zip of the folder it is given: a folder of its own
# holds only this one, in the build folder (which the chroot binds).
scratch=$(mktemp -d "$root/build/blender-repository.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$zip" "$scratch/"
bash "$root/scripts/debian-chroot.sh" ensure sid
bash "$root/scripts/debian-chroot.sh" run sid --bind "$scratch" -- \
  env HOME="$scratch" blender --command extension server-generate --repo-dir="$scratch" >/dev/null
mv "$scratch/index.json" "$folder/index.json"
echo "$folder/index.json"
