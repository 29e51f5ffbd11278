#!/usr/bin/env bash
# Runs one case of the add-on's tests in one Blender, without a window, with
# Blender's user folders (where the add-on is installed and enabled) and the
# temporary folder in a scratch folder, so the machine's own configuration
# is never touched.
#
#   bash run.sh <version> <case> <add-on zip>
#
# Version 3.4 is the host's Blender (Debian 12), which installs the zip the
# legacy way (import_test.py calls the add-on install operator). 4.3 and 5.2
# run in the Debian trixie and sid chroots (scripts/debian-chroot.sh), where
# the zip is installed as a user installs an extension:
# `blender --command extension install-file -r user_default -e <zip>`. The
# case "validate" runs Blender's own check of the extension zip and compares
# it with what Blender's own `extension build` makes of the same files.
set -euo pipefail
version=$1 case=$2 zip=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# In the build folder, which the chroot binds at the same path: the chroot
# gets a fresh /tmp of its own.
scratch=$(mktemp -d "$PWD/blender-$case-$version.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/config" "$scratch/extensions" "$scratch/home" "$scratch/tmp"
settings=(HOME="$scratch/home" BLENDER_USER_SCRIPTS="$scratch/scripts" BLENDER_USER_CONFIG="$scratch/config"
  BLENDER_USER_EXTENSIONS="$scratch/extensions" TMPDIR="$scratch/tmp"
  VOMESH="$VOMESH" MAKE_LEVEL="$MAKE_LEVEL" VOMESH_SOURCE_DIR="$VOMESH_SOURCE_DIR"
  VOMESH_VERSION="${VOMESH_VERSION:-}")
launcher=(blender -b)
if [ "$case" = undo ]; then
  # Blender keeps no undo steps in background mode (-b): the undo case runs
  # with a window, on a virtual X display of its own.
  launcher=(xvfb-run -a blender)
fi
test_arguments=(--python-exit-code 1 --python "$here/import_test.py" -- "$case" "$zip")

# Blender prints its own deprecation warnings (of properties due to go)
# without raising them, whatever Python's warning filter says: any such line
# in its output fails the case too.
Checked() {
  set +e
  "$@" 2>&1 | tee "$scratch/output"
  local status=${PIPESTATUS[0]}
  set -e
  if [ "$status" = 0 ] && grep -q DeprecationWarning "$scratch/output"; then
    echo "FAIL Blender printed a DeprecationWarning"
    status=1
  fi
  return "$status"
}

case $version in
  3.4)
    if [ "$case" = validate ]; then
      echo "Blender 3.4 has no extension system" >&2; exit 1
    fi
    # The factory settings: the legacy install enables the add-on itself.
    status=0
    Checked env "${settings[@]}" "${launcher[@]}" --factory-startup "${test_arguments[@]}" || status=$?
    exit "$status"
    ;;
  4.3) suite=trixie ;;
  5.2) suite=sid ;;
  *) echo "run.sh: no Blender $version" >&2; exit 2 ;;
esac

chroot_script=$root/scripts/debian-chroot.sh
if [ ! -f "$chroot_script" ] || [ "$(id -u)" != 0 ]; then
  echo "SKIP: Blender $version runs in a Debian $suite chroot, which needs root and scripts/debian-chroot.sh" >&2
  exit 77
fi
bash "$chroot_script" ensure "$suite"
binds=()
for folder in "$root" "$(dirname "$zip")" "$(dirname "$VOMESH")" "$(dirname "$MAKE_LEVEL")" "$scratch"; do
  binds+=(--bind "$folder")
done
if [ "$case" = validate ]; then
  # Blender's own check of the zip; then Blender's own build of the same
  # files must hold the same members with the same bytes, only without the
  # add-on's folder around them (which Blender 3.4's legacy install needs).
  Checked bash "$chroot_script" run "$suite" "${binds[@]}" -- blender --command extension validate "$zip"
  /usr/bin/python3 -m zipfile -e "$zip" "$scratch/source"
  mkdir "$scratch/built"
  bash "$chroot_script" run "$suite" "${binds[@]}" -- blender --command extension build \
    --source-dir "$scratch/source/vomesh_import" --output-dir "$scratch/built" >/dev/null
  /usr/bin/python3 - "$zip" "$scratch"/built/*.zip <<'PY'
import sys
import zipfile

ours, built = (zipfile.ZipFile(path) for path in sys.argv[1:])
members = {name[len("vomesh_import/"):]: ours.read(name) for name in ours.namelist() if not name.endswith("/")}
theirs = {name: built.read(name) for name in built.namelist() if not name.endswith("/")}
same = members == theirs
print(("ok   " if same else "FAIL ") + "extension build makes the same %d members with the same bytes" % len(members))
sys.exit(0 if same else 1)
PY
  exit
fi
inside="blender --command extension install-file -r user_default -e \"\$1\" >/dev/null && shift && \"\$@\""
Checked bash "$chroot_script" run "$suite" "${binds[@]}" -- env "${settings[@]}" \
  VOMESH_ADDON_MODULE=bl_ext.user_default.vomesh_import sh -c "$inside" sh "$zip" "${launcher[@]}" "${test_arguments[@]}"
