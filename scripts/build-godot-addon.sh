#!/usr/bin/env bash
# Builds the Godot add-on zip: godot/addons/vomesh/ with the project's
# version stamped into plugin.cfg, and the programs it runs at
# addons/vomesh/bin/linux-x86_64/vomesh and (when given)
# addons/vomesh/bin/windows-x86_64/vomesh.exe, beside the project's LICENSE
# and THIRD-PARTY-NOTICES. Unpacked into a project's folder, it is the
# project's addons/vomesh/.
#
#   bash scripts/build-godot-addon.sh <out.zip> <linux program> [<vomesh.exe>]
#
# Two runs on the same inputs give the same bytes: members sorted, every
# timestamp SOURCE_DATE_EPOCH (else the last commit's time), fixed modes.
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

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || { echo "$0: set SOURCE_DATE_EPOCH (no git history to take the time from)" >&2; exit 1; }

python3 - "$root/godot/addons/vomesh" "$out" "$version" "$epoch" "$linux_program" "$windows_program" <<'PY'
import os
import re
import sys
import time
import zipfile

source, out, version, epoch, linux_program, windows_program = sys.argv[1:]
# ZIP stores local times from 1980 on, two seconds apart.
stamp = time.gmtime(max(int(epoch), 315532800))[:6]
stamp = stamp[:5] + (stamp[5] // 2 * 2,)
prefix = "addons/vomesh/"

members = {}
for name in sorted(os.listdir(source)):
    path = os.path.join(source, name)
    if not os.path.isfile(path) or not (name.endswith(".gd") or name.endswith(".cfg")):
        continue
    with open(path, encoding="utf-8") as file:
        text = file.read()
    if name == "plugin.cfg":
        # A placeholder that is missing or changed stops the build instead
        # of shipping a stale version.
        text, count = re.subn(r'(?m)^version="0\.0\.0"$', 'version="%s"' % version, text)
        if count != 1:
            sys.exit("build-godot-addon: plugin.cfg has no single placeholder version to stamp")
    members[prefix + name] = (text.encode("utf-8"), 0o644)
# The licence and the notices of the libraries built into the programs
# travel with them, as in every release archive.
for name in ("LICENSE", "THIRD-PARTY-NOTICES"):
    with open(os.path.join(source, "..", "..", "..", name), "rb") as file:
        members[prefix + name] = (file.read(), 0o644)
for path, member in ((linux_program, "bin/linux-x86_64/vomesh"), (windows_program, "bin/windows-x86_64/vomesh.exe")):
    if path:
        with open(path, "rb") as file:
            members[prefix + member] = (file.read(), 0o755)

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
echo "$out: addons/vomesh $version"
