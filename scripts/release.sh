#!/usr/bin/env bash
# Makes every release file of the current commit into dist/:
#   vomesh-<version>-linux-x86_64.tar.gz   the static Linux program, its manual
#                                          page, README, LICENSE, notices
#   vomesh_<version>_amd64.deb             the same program as a Debian package
#   vomesh-<version>-windows-x86_64.zip    vomesh.exe and make_level.exe
#   vomesh-<version>-blender-addon.zip     the Blender add-on, both programs in it
#   vomesh-<version>-godot-addon.zip       the Godot add-on (addons/vomesh/), both
#                                          programs in it
#   index.json                             its static extension repository's index
#   SHA256SUMS
# The same commit gives the same bytes on every build: every time stamp is
# the last commit's (SOURCE_DATE_EPOCH, from scripts/source-commit.sh, which
# also reads it from a source archive without history), archive members are
# sorted with fixed owners and modes, and the programs hold no build folder
# or time.
# Needs what scripts/install-deps.sh installs; fetches Debian's libpng and
# meshoptimizer sources (scripts/fetch-windows-sources.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(bash scripts/source-commit.sh time)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs=${VOMESH_RELEASE_JOBS:-$(nproc)}

bash scripts/fetch-windows-sources.sh
# The static Linux program and its manual page; vomesh.exe and make_level.exe.
for build in "linux-static vomesh manpage" "windows vomesh make_level"; do
  read -r preset targets <<<"$build"
  echo "== release: $preset"
  cmake --preset "$preset" >/dev/null
  # shellcheck disable=SC2086 # the targets are words
  cmake --build --preset "$preset" -j "$jobs" --target $targets >/dev/null
done
static=build/linux-static

# The version as the program itself reports it: file names, the package and
# --version cannot disagree.
version=$("$static/vomesh" --version | tr -d '\r' | sed -n 's/^vomesh //p')
[ -n "$version" ] || { echo "release: no version from $static/vomesh --version" >&2; exit 1; }

stage=build/release-stage
rm -rf "$stage" dist
mkdir -p "$stage" dist

# Every file and folder below $1 gets the commit's time and plain modes:
# folders and the programs (the files $2...) 0755, other files 0644.
Normalise() {
  local dir=$1
  shift
  find "$dir" -type d -exec chmod 0755 {} +
  find "$dir" -type f -exec chmod 0644 {} +
  chmod 0755 "$@"
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Tar $2 (a folder inside $1) into the gzip file $3, members sorted.
Tar() {
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -cf - "$2" | gzip -9 -n > "$3"
}

# Zip $2 (a folder inside $1) into $3, members sorted, no extra fields
# (owners, access times).
Zip() {
  rm -f "$3"
  (cd "$1" && find "$2" | sort | zip -q -X -D -9 "$OLDPWD/$3" -@)
}

echo "== release: linux tar.gz"
linux=vomesh-$version-linux-x86_64
mkdir -p "$stage/$linux"
strip -o "$stage/$linux/vomesh" "$static/vomesh"
cp "$static/vomesh.1" README.md LICENSE THIRD-PARTY-NOTICES "$stage/$linux/"
Normalise "$stage/$linux" "$stage/$linux/vomesh"
Tar "$stage" "$linux" "dist/$linux.tar.gz"

echo "== release: deb"
deb=$stage/deb
mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" "$deb/usr/share/doc/vomesh" \
  "$deb/usr/share/lintian/overrides"
cp "$stage/$linux/vomesh" "$deb/usr/bin/vomesh"
gzip -9 -n -c "$static/vomesh.1" > "$deb/usr/share/man/man1/vomesh.1.gz"
cp packaging/copyright "$deb/usr/share/doc/vomesh/copyright"
cp README.md "$deb/usr/share/doc/vomesh/README"
cp THIRD-PARTY-NOTICES "$deb/usr/share/doc/vomesh/THIRD-PARTY-NOTICES"
cp packaging/lintian-overrides "$deb/usr/share/lintian/overrides/vomesh"
# The package's changelog: one entry for this version, dated by the commit.
{
  echo "vomesh ($version) unstable; urgency=medium"
  echo
  commit=$(bash scripts/source-commit.sh id)
  echo "  * Release $version${commit:+: git commit ${commit:0:12}}."
  echo
  echo " -- The vomesh developers <vomesh@users.noreply.github.com>  $(date -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9 -n > "$deb/usr/share/doc/vomesh/changelog.gz"
# The Debian source packages whose code the static program holds.
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
built_using="glibc (= $(source_version libc6-dev)), libpng1.6 (= $(cat build/deps/libpng/.debian-version))"
built_using+=", meshoptimizer (= $(cat build/deps/meshoptimizer/.debian-version)), zlib (= $(source_version zlib1g-dev))"
cat > "$deb/DEBIAN/control" <<EOF
Package: vomesh
Version: $version
Architecture: amd64
Maintainer: The vomesh developers <vomesh@users.noreply.github.com>
Installed-Size: $(du -k -s --apparent-size "$deb/usr" | cut -f1)
Built-Using: $built_using
Section: graphics
Priority: optional
Description: converter of tiled terrain levels into textured meshes
 vomesh reads a tiled terrain level (a heightmap, a texture bank and a
 texture index map) and writes the terrain as a Wavefront OBJ mesh with its
 material and one texture picture, or as one binary glTF file. The glTF
 file may store its mesh quantized or compressed, and its textures sampled
 nearest or linear.
 .
 Each output replaces its name whole or not at all: a failed run, or one
 interrupted before its outputs are in place, leaves every output as it
 was; one interrupted after that ends with status 3 and says that the
 outputs were written. The program is linked statically and needs no
 other package.
EOF
(cd "$deb" && find usr -type f | sort | xargs md5sum) > "$deb/DEBIAN/md5sums"
Normalise "$deb" "$deb/usr/bin/vomesh"
dpkg-deb --root-owner-group -Zxz --build "$deb" "dist/vomesh_${version}_amd64.deb" >/dev/null

echo "== release: windows zip"
windows=vomesh-$version-windows-x86_64
cmake --install build/windows --prefix "$stage/$windows" --strip >/dev/null
Normalise "$stage/$windows" "$stage/$windows/vomesh.exe" "$stage/$windows/make_level.exe"
Zip "$stage" "$windows" "dist/$windows.zip"

addon=dist/vomesh-$version-blender-addon.zip
echo "== release: blender add-on"
bash scripts/build-blender-addon.sh "$addon" "$stage/$linux/vomesh" "$stage/$windows/vomesh.exe"
bash scripts/blender-extension-repository.sh "$addon" >/dev/null

echo "== release: godot add-on"
bash scripts/build-godot-addon.sh "dist/vomesh-$version-godot-addon.zip" "$stage/$linux/vomesh" \
  "$stage/$windows/vomesh.exe"

(cd dist && sha256sum -- * > ../build/SHA256SUMS) && mv build/SHA256SUMS dist/
echo "== release: dist/"
(cd dist && ls -l && cat SHA256SUMS)
