#!/usr/bin/env bash
# Checks the release files that scripts/release.sh made in dist/:
#   - the static program needs no shared library, runs in an empty chroot
#     (the program and the inputs alone) and writes the same bytes as the
#     dynamic build, classic and every GLB variant;
#   - the .deb holds its files, installs into a scratch root where its
#     program answers --version, and lintian finds no error or warning;
#   - the manual page renders without a warning;
#   - every archive holds LICENSE and THIRD-PARTY-NOTICES; index.json (the
#     Blender extension repository) names the add-on zip with its hash;
#   - --version, the file names, the package and the GLB's generator name
#     one version; SHA256SUMS matches;
#   - the Windows zip's vomesh.exe writes the same bytes under Wine
#     (tests/windows/package.sh, run on the zip).
# Usage: tests/release/check.sh <dynamic vomesh> [<windows-check build folder, build/windows>]
# Runs as root (chroot). Without the Windows build folder the Wine check is
# left out.
source "$(dirname "$0")/../checks.sh"
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/../.."
dynamic=$(realpath "${1:?usage: check.sh <dynamic vomesh> [<windows-check build folder>]}")
windows_build=${2:-}
sample=examples/sample

work=$(mktemp -d "${TMPDIR:-/tmp}/vomesh-release-XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$("$dynamic" --version | tr -d '\r' | sed -n 's/^vomesh //p')
linux=vomesh-$version-linux-x86_64
deb=dist/vomesh_${version}_amd64.deb
windows_zip=dist/vomesh-$version-windows-x86_64.zip
for file in "dist/$linux.tar.gz" "$deb" "$windows_zip" dist/SHA256SUMS; do
  [ -f "$file" ] || { echo "FAIL $file is missing: run scripts/release.sh" >&2; exit 1; }
done
(cd dist && sha256sum --quiet -c SHA256SUMS) || Fail "SHA256SUMS does not match dist/"

echo "== archives"
tar -C "$work" -xzf "dist/$linux.tar.gz"
static=$work/$linux/vomesh
Expect "tar.gz members" "$linux/ $linux/LICENSE $linux/README.md $linux/THIRD-PARTY-NOTICES $linux/vomesh $linux/vomesh.1" \
  "$(tar -tzf "dist/$linux.tar.gz" | sort | tr '\n' ' ' | sed 's/ $//')"
zip_members=$(unzip -Z1 "$windows_zip")
for file in LICENSE THIRD-PARTY-NOTICES vomesh.exe; do
  grep -qx "vomesh-$version-windows-x86_64/$file" <<<"$zip_members" || Fail "the Windows zip has no $file"
done
addon_members=$(unzip -Z1 "dist/vomesh-$version-blender-addon.zip")
for file in LICENSE THIRD-PARTY-NOTICES bin/linux-x86_64/vomesh bin/windows-x86_64/vomesh.exe; do
  grep -qx "vomesh_import/$file" <<<"$addon_members" || Fail "the Blender add-on zip has no $file"
done
# The Godot add-on unpacks as a project's addons/vomesh/, its version
# stamped, its programs runnable.
godot_zip=dist/vomesh-$version-godot-addon.zip
[ -f "$godot_zip" ] || Fail "$godot_zip is missing"
godot_members=$(unzip -Z1 "$godot_zip")
for file in LICENSE THIRD-PARTY-NOTICES plugin.cfg plugin.gd importer.gd bin/linux-x86_64/vomesh \
  bin/windows-x86_64/vomesh.exe; do
  grep -qx "addons/vomesh/$file" <<<"$godot_members" || Fail "the Godot add-on zip has no addons/vomesh/$file"
done
Expect "members of the Godot add-on zip outside addons/vomesh/" "" "$(grep -v '^addons/vomesh/' <<<"$godot_members" || true)"
Expect "the Godot add-on's version" "version=\"$version\"" "$(unzip -p "$godot_zip" addons/vomesh/plugin.cfg | grep '^version=')"
mkdir -p "$work/godot-addon"
unzip -q "$godot_zip" -d "$work/godot-addon"
Expect "the Godot add-on's vomesh --version" "vomesh $version" \
  "$("$work/godot-addon/addons/vomesh/bin/linux-x86_64/vomesh" --version | tr -d '\r')"
# The extension repository's index names the add-on zip beside it, with its hash.
addon_hash=$(sha256sum "dist/vomesh-$version-blender-addon.zip" | cut -d' ' -f1)
python3 -c 'import json, sys; entry = json.load(open(sys.argv[1]))["data"][0]
sys.exit(entry["archive_url"] != sys.argv[2] or entry["archive_hash"] != "sha256:" + sys.argv[3])' \
  dist/index.json "./vomesh-$version-blender-addon.zip" "$addon_hash" ||
  Fail "dist/index.json does not name the Blender add-on zip with its hash"

echo "== static program"
Expect "NEEDED entries of the static program" "" "$(readelf -d "$static" | grep NEEDED || true)"
Expect "the static program's version" "vomesh $version" "$("$static" --version | tr -d '\r')"

# The chroot holds the program and the sample's three files, nothing else;
# each variant runs in a fresh one and in a folder of the dynamic build's.
variants=("classic|" "glb|--glb out.glb" "quantize|--glb out.glb --quantize" "meshopt|--glb out.glb --meshopt"
  "linear|--glb out.glb --filter linear")
for variant in "${variants[@]}"; do
  name=${variant%%|*}
  read -ra options <<<"${variant#*|}"
  root=$work/chroot-$name
  reference=$work/dynamic-$name
  mkdir -p "$root" "$reference"
  cp "$static" "$root/vomesh"
  cp "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap" "$root/"
  cp "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap" "$reference/"
  chroot "$root" /vomesh "${options[@]}" level.hmp level.bank level.texmap > "$work/$name.static.out" ||
    Fail "$name: the static program in an empty chroot ended with status $?"
  (cd "$reference" && "$dynamic" "${options[@]}" level.hmp level.bank level.texmap > "$work/$name.dynamic.out")
  cmp -s "$work/$name.static.out" "$work/$name.dynamic.out" || Fail "$name: the two programs' standard output differs"
  outputs=(level_tex.pnm heightmap.obj heightmap.obj.mtl)
  [ "$name" = classic ] || outputs=(out.glb)
  for output in "${outputs[@]}"; do
    if cmp -s "$root/$output" "$reference/$output"; then
      echo "same bytes in the empty chroot: $name $output ($(stat -c %s "$root/$output") bytes)"
    else
      Fail "$name: $output of the static program differs from the dynamic build's"
    fi
  done
done
grep -q "\"generator\":\"vomesh $version\"" "$work/chroot-glb/out.glb" || Fail "the GLB's generator is not vomesh $version"

echo "== deb"
Expect "package version" "$version" "$(dpkg-deb -f "$deb" Version)"
Expect "package dependencies" "" "$(dpkg-deb -f "$deb" Depends Pre-Depends)"
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for file in ./usr/bin/vomesh ./usr/share/man/man1/vomesh.1.gz ./usr/share/doc/vomesh/copyright \
  ./usr/share/doc/vomesh/changelog.gz ./usr/share/doc/vomesh/README ./usr/share/doc/vomesh/THIRD-PARTY-NOTICES; do
  grep -qx -- "$file" <<<"$files" || Fail "the .deb has no $file"
done
Expect "owners in the .deb" "root/root" "$(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u | tr '\n' ' ' | sed 's/ $//')"
lintian_report=$(lintian --allow-root "$deb" 2>&1 || true)
echo "lintian: ${lintian_report:-no tags}"
if grep -E '^[EW]: ' <<<"$lintian_report"; then Fail "lintian reports errors or warnings"; fi
# A scratch root with an empty package database: dpkg installs the package
# there, and its program answers in a chroot of that root alone.
scratch=$work/scratch-root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
dpkg --root="$scratch" --log=/dev/null --force-script-chrootless -i "$deb" >/dev/null
Expect "vomesh --version installed from the .deb" "vomesh $version" \
  "$(chroot "$scratch" /usr/bin/vomesh --version | tr -d '\r')"

echo "== manual page"
man_warnings=$(MANWIDTH=80 man --warnings -l "$work/$linux/vomesh.1" 2>&1 >/dev/null || true)
Expect "warnings of man -l vomesh.1" "" "$man_warnings"
groff_warnings=$(groff -ww -man -Tutf8 -z "$work/$linux/vomesh.1" 2>&1 || true)
Expect "warnings of groff -ww" "" "$groff_warnings"
man_text=$(MANWIDTH=80 man -l "$work/$linux/vomesh.1" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$man_text" || Fail "the manual page has no $section section"
done
# The page's options and exit statuses are those of --help.
help_text=$("$static" --help | tr -d '\r')
Expect "options of the manual page" \
  "$(sed -n '/^options:$/,/^exit status:$/p' <<<"$help_text" | grep -o -- ' -[-a-z]*' | sort | tr '\n' ' ')" \
  "$(sed -n '/^OPTIONS$/,/^EXIT STATUS$/p' <<<"$man_text" | grep -o -- ' -[-a-z]*' | sort | tr '\n' ' ')"
Expect "exit statuses of the manual page" \
  "$(sed -n '/^exit status:$/,$p' <<<"$help_text" | sed -n 's/^  \([0-9][0-9]*\) .*/\1/p' | tr '\n' ' ')" \
  "$(sed -n '/^EXIT STATUS$/,/^FILES$/p' <<<"$man_text" | sed -n 's/^       \([0-9][0-9]*\) .*/\1/p' | tr '\n' ' ')"

if [ -n "$windows_build" ]; then
  echo "== Windows zip under Wine"
  VOMESH_RELEASE_ZIP=$(realpath "$windows_zip") ctest --test-dir "$windows_build" --output-on-failure --no-tests=error \
    -R '^windows\.(wine_prefix|package)$' || Fail "the Windows zip's program under Wine"
fi
Finish
