#!/usr/bin/env python3
"""Builds an add-on zip: the add-on's sources with the project's version
stamped in, the programs it runs under bin/linux-x86_64/ and (when given)
bin/windows-x86_64/, and the project's LICENSE and THIRD-PARTY-NOTICES.

    python3 scripts/addon_zip.py blender|godot <out.zip> <linux program> [<vomesh.exe>]

blender: blender/vomesh_import/ as the zip's vomesh_import/, which Blender
installs as an add-on or an extension. godot: godot/addons/vomesh/ as the
zip's addons/vomesh/, which unpacks into a project's folder.

Two runs on the same inputs give the same bytes: members sorted, every
timestamp SOURCE_DATE_EPOCH (else the source's commit time:
scripts/source-commit.sh), fixed modes. The zip replaces <out.zip> whole.
"""

import os
import re
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def project_version():
    """The version's one home: the project() line of CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        match = re.search(r"^project\(vomesh VERSION (\d+\.\d+\.\d+)", file.read(), re.M)
    if not match:
        sys.exit("addon_zip: no version in CMakeLists.txt's project() line")
    return match.group(1)


def source_epoch():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        epoch = subprocess.run(["bash", os.path.join(ROOT, "scripts", "source-commit.sh"), "time"],
                               check=True, capture_output=True, text=True).stdout.strip()
    return int(epoch)


def stamped(text, pattern, replacement, name):
    """The source with its placeholder version replaced; a placeholder that
    is missing or changed stops the build instead of shipping a stale
    version."""
    text, count = re.subn(pattern, replacement, text)
    if count != 1:
        sys.exit("addon_zip: %s has no single placeholder version to stamp" % name)
    return text


def blender_stamps(version):
    major, minor, patch = version.split(".")
    return {
        "__init__.py": (r'"version": \(0, 0, 0\),', '"version": (%s, %s, %s),' % (major, minor, patch)),
        "blender_manifest.toml": (r'(?m)^version = "0\.0\.0"$', 'version = "%s"' % version),
    }


def godot_stamps(version):
    return {"plugin.cfg": (r'(?m)^version="0\.0\.0"$', 'version="%s"' % version)}


# Per add-on: its source folder, its folder in the zip, the endings of its
# sources, and the placeholders to stamp.
ADDONS = {
    "blender": ("blender/vomesh_import", "vomesh_import/", (".py", ".toml"), blender_stamps),
    "godot": ("godot/addons/vomesh", "addons/vomesh/", (".gd", ".cfg"), godot_stamps),
}


def members_of(addon, version, linux_program, windows_program):
    folder, prefix, endings, stamps_of = ADDONS[addon]
    stamps = stamps_of(version)
    source = os.path.join(ROOT, folder)
    members = {}
    for name in sorted(os.listdir(source)):
        path = os.path.join(source, name)
        if not os.path.isfile(path) or not name.endswith(endings):
            continue
        with open(path, encoding="utf-8") as file:
            text = file.read()
        if name in stamps:
            text = stamped(text, *stamps[name], name)
        members[prefix + name] = (text.encode("utf-8"), 0o644)
    # The licence and the notices of the libraries built into the programs
    # travel with them, as in every release archive.
    for name in ("LICENSE", "THIRD-PARTY-NOTICES"):
        with open(os.path.join(ROOT, name), "rb") as file:
            members[prefix + name] = (file.read(), 0o644)
    for path, member in ((linux_program, "bin/linux-x86_64/vomesh"),
                         (windows_program, "bin/windows-x86_64/vomesh.exe")):
        if path:
            with open(path, "rb") as file:
                members[prefix + member] = (file.read(), 0o755)
    return members


def write_zip(out, members, epoch):
    # ZIP stores local times from 1980 on, two seconds apart.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    stamp = stamp[:5] + (stamp[5] // 2 * 2,)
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


def main(argv):
    if len(argv) not in (4, 5) or argv[1] not in ADDONS:
        sys.exit("usage: addon_zip.py blender|godot <out.zip> <linux program> [<vomesh.exe>]")
    addon, out, linux_program = argv[1:4]
    windows_program = argv[4] if len(argv) == 5 else ""
    for program in (linux_program, windows_program):
        if program and not os.path.isfile(program):
            sys.exit("addon_zip: no program at %s" % program)
    version = project_version()
    write_zip(out, members_of(addon, version, linux_program, windows_program), source_epoch())
    print("%s: %s %s" % (out, ADDONS[addon][1].rstrip("/"), version))


if __name__ == "__main__":
    main(sys.argv)
