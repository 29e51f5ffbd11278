#!/usr/bin/env bash
# Unpacks Debian's source package of meshoptimizer, Debian's patches
# applied, into build/deps/meshoptimizer, where the Windows presets build
# meshoptimizer from it (cmake/meshoptimizer_from_source.cmake). It is the
# meshoptimizer the Linux build links (libmeshoptimizer-dev): the installed
# Debian version when its source is still served, else the newest served one
# of the same upstream release, so that both builds write the same
# compressed bytes. Needs the deb-src entry and dpkg-dev that
# scripts/install-deps.sh sets up. Does nothing when the wanted source is
# unpacked already.
set -euo pipefail
cd "$(dirname "$0")/.."

dest=build/deps/meshoptimizer
installed=$(dpkg-query -W -f='${Version}' libmeshoptimizer-dev)
release=${installed%%-*}  # 0.18+dfsg-2 -> 0.18+dfsg

if [ -f "$dest/src/meshoptimizer.h" ] && [ -f "$dest/.debian-version" ] &&
   [ "$(cut -d- -f1 "$dest/.debian-version")" = "$release" ]; then
  exit 0
fi

mkdir -p build/deps
work=$(mktemp -d build/deps/fetch.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The installed version first, then the served ones of the same release,
# newest first.
mapfile -t versions < <({
  echo "$installed"
  apt-cache showsrc meshoptimizer | sed -n 's/^Version: //p' | grep "^$release-" | sort -rV
} | awk '!seen[$0]++')

fetched=
for version in "${versions[@]}"; do
  if (cd "$work" && apt-get source -q "meshoptimizer=$version" >fetch.log 2>&1); then
    fetched=$version
    break
  fi
done
if [ -z "$fetched" ]; then
  echo "FAIL: no source of meshoptimizer $release could be fetched (tried: ${versions[*]});" \
       "scripts/install-deps.sh adds the deb-src entry it needs" >&2
  exit 1
fi

rm -rf "$dest"
mv "$work/meshoptimizer-$release" "$dest"
echo "$fetched" > "$dest/.debian-version"
echo "meshoptimizer source $fetched (Linux build: libmeshoptimizer-dev $installed) in $dest"
