#!/usr/bin/env bash
# Unpacks Debian's source package of libpng 1.6, Debian's patches applied,
# into build/deps/libpng, where the Windows presets build libpng from it
# (cmake/libpng_from_source.cmake). It is the libpng the Linux build links
# (libpng-dev): the installed Debian version when its source is still
# served, else the newest served one of the same libpng release, so that
# both builds encode the same PNG bytes. Needs the deb-src entry and
# dpkg-dev that scripts/install-deps.sh sets up. Does nothing when the
# wanted source is unpacked already.
set -euo pipefail
cd "$(dirname "$0")/.."

dest=build/deps/libpng
installed=$(dpkg-query -W -f='${Version}' libpng-dev)
release=${installed%%-*}  # 1.6.39-2+deb12u4 -> 1.6.39

if [ -f "$dest/png.h" ] && [ -f "$dest/.debian-version" ] &&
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
  apt-cache showsrc libpng1.6 | sed -n 's/^Version: //p' | grep "^$release-" | sort -rV
} | awk '!seen[$0]++')

fetched=
for version in "${versions[@]}"; do
  if (cd "$work" && apt-get source -q "libpng1.6=$version" >fetch.log 2>&1); then
    fetched=$version
    break
  fi
done
if [ -z "$fetched" ]; then
  echo "FAIL: no source of libpng $release could be fetched (tried: ${versions[*]});" \
       "scripts/install-deps.sh adds the deb-src entry it needs" >&2
  exit 1
fi

rm -rf "$dest"
mv "$work/libpng1.6-$release" "$dest"
echo "$fetched" > "$dest/.debian-version"
echo "libpng source $fetched (Linux build: libpng-dev $installed) in $dest"
