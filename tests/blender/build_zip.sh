#!/usr/bin/env bash
# Builds the add-on zip the Blender tests install (the fixture of the
# blender.* tests) and checks it: two builds give the same bytes, members are
# sorted with the given time and fixed modes, the programs sit where the
# add-on looks for them, and bl_info and blender_manifest.toml carry the
# project's version.
#
#   bash build_zip.sh <out.zip> <vomesh program> <project version>
set -euo pipefail
out=$1 program=$2 version=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export SOURCE_DATE_EPOCH=1700000000
# A stand-in for vomesh.exe: the zip takes whatever file it is given.
printf 'MZ stand-in\n' > "$scratch/vomesh.exe"
bash "$root/scripts/build-blender-addon.sh" "$scratch/first.zip" "$program" "$scratch/vomesh.exe" >/dev/null
bash "$root/scripts/build-blender-addon.sh" "$scratch/second.zip" "$program" "$scratch/vomesh.exe" >/dev/null
cmp "$scratch/first.zip" "$scratch/second.zip"

python3 - "$scratch/first.zip" "$version" <<'PY'
import sys
import zipfile

path, version = sys.argv[1:]
archive = zipfile.ZipFile(path)
names = archive.namelist()
failures = []


def Check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


Check("members sorted", names == sorted(names))
Check("every member under vomesh_import/", all(n.startswith("vomesh_import/") for n in names))
for program in ("vomesh_import/bin/linux-x86_64/vomesh", "vomesh_import/bin/windows-x86_64/vomesh.exe"):
    Check(program + " present, mode 755", program in names and archive.getinfo(program).external_attr >> 16 == 0o100755)
Check("other members mode 644", all(i.external_attr >> 16 == 0o100644 for i in archive.infolist() if "/bin/" not in i.filename))
Check("every member dated SOURCE_DATE_EPOCH", all(i.date_time == (2023, 11, 14, 22, 13, 20) for i in archive.infolist()))
init = archive.read("vomesh_import/__init__.py").decode()
manifest = archive.read("vomesh_import/blender_manifest.toml").decode()
Check("bl_info version " + version, '"version": (%s),' % version.replace(".", ", ") in init)
Check("manifest version " + version, '\nversion = "%s"\n' % version in manifest)
sys.exit(1 if failures else 0)
PY
cp "$scratch/first.zip" "$out"
