#!/usr/bin/env bash
# Builds the Blender add-on zip: blender/vomesh_import/ with the project's
# version stamped into bl_info and blender_manifest.toml, and the programs
# it runs at vomesh_import/bin/linux-x86_64/vomesh and (when given)
# vomesh_import/bin/windows-x86_64/vomesh.exe, beside the project's LICENSE
# and THIRD-PARTY-NOTICES.
#
#   bash scripts/build-blender-addon.sh <out.zip> <linux program> [<vomesh.exe>]
#
# Two runs on the same inputs give the same bytes: members sorted, every
# timestamp SOURCE_DATE_EPOCH (else the source's commit time:
# scripts/source-commit.sh), fixed modes.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <out.zip> <linux program> [<vomesh.exe>]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1 linux_program=$2 windows_program=${3:-}
for program in "$linux_program" ${windows_program:+"$windows_program"}; do
  [ -f "$program" ] || { echo "$0: no program at $program" >&2; exit 1; }
done

# The version has one home: the project() line of CMakeLists.txt.
version=$(sed -n 's/^project(vomesh VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "$0: no version in CMakeLists.txt's project() line" >&2; exit 1; }

epoch=${SOURCE_DATE_EPOCH:-$(bash "$root/scripts/source-commit.sh" time)}

python3 - "$root/blender/vomesh_import" "$out" "$version" "$epoch" "$linux_program" "$windows_program" <<'PY'
import os
import re
import sys
import time
import zipfile

source, out, version, epoch, linux_program, windows_program = sys.argv[1:]
major, minor, patch = version.split(".")
# ZIP stores local times from 1980 on, two seconds apart.
stamp = time.gmtime(max(int(epoch), 315532800))[:6]
stamp = stamp[:5] + (stamp[5] // 2 * 2,)


def Stamped(name, text):
    """The source with its placeholder version replaced; a placeholder that
    is missing or changed stops the build instead of shipping a stale
    version."""
    patterns = {
        "__init__.py": (r'"version": \(0, 0, 0\),', '"version": (%s, %s, %s),' % (major, minor, patch)),
        "blender_manifest.toml": (r'(?m)^version = "0\.0\.0"$', 'version = "%s"' % version),
    }
    if name not in patterns:
        return text
    pattern, replacement = patterns[name]
    text, count = re.subn(pattern, replacement, text)
    if count != 1:
        sys.exit("build-blender-addon: %s has no single placeholder version to stamp" % name)
    return text


members = {}
for name in sorted(os.listdir(source)):
    path = os.path.join(source, name)
    if os.path.isfile(path) and (name.endswith(".py") or name.endswith(".toml")):
        with open(path, encoding="utf-8") as file:
            members["vomesh_import/" + name] = (Stamped(name, file.read()).encode("utf-8"), 0o644)
# The licence and the notices of the libraries built into the programs
# travel with them, as in every release archive.
for name in ("LICENSE", "THIRD-PARTY-NOTICES"):
    with open(os.path.join(source, "..", "..", name), "rb") as file:
        members["vomesh_import/" + name] = (file.read(), 0o644)
for path, member in ((linux_program, "bin/linux-x86_64/vomesh"), (windows_program, "bin/windows-x86_64/vomesh.exe")):
    if path:
        with open(path, "rb") as file:
            members["vomesh_import/" + member] = (file.read(), 0o755)

temporary = out + ".partial"
with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for name in sorted(members):
        data, mode = members[name]
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, so that the modes below are read
        info.external_attr = (0o100000 | mode) << 16
        archive.writestr(info, data)
os.replace(temporary, out)
PY
echo "$out: vomesh_import $version"
