#!/usr/bin/env bash
# Unpacks Debian's source packages of libpng 1.6 and meshoptimizer, Debian's
# patches applied, into build/deps/libpng and build/deps/meshoptimizer,
# where the Windows presets build them into the .exe
# (cmake/libpng_from_source.cmake, cmake/meshoptimizer_from_source.cmake).
# Each is the library the Linux build links (libpng-dev,
# libmeshoptimizer-dev): the installed Debian version when its source is
# still served, else the newest served one of the same upstream release, so
# that both builds write the same PNG and compressed bytes. Needs the
# deb-src entry and dpkg-dev that scripts/install-deps.sh sets up. Does
# nothing for a library whose wanted source is unpacked already; the
# downloads are kept in /var/cache/vomesh/sources (VOMESH_SOURCE_CACHE).
set -euo pipefail
cd "$(dirname "$0")/.."
# The downloaded source packages, kept for later runs and other checkouts.
cache=${VOMESH_SOURCE_CACHE:-/var/cache/vomesh/sources}
mkdir -p "$cache"
# The scratch folders of the fetches below, whatever way the script ends.
trap 'rm -rf build/deps/fetch.*' EXIT

# FetchSource <dev package> <source package> <folder in build/deps> <file the unpacked source has>
FetchSource() {
  local dev=$1 source=$2 dest=build/deps/$3 marker=$4
  local installed release
  installed=$(dpkg-query -W -f='${Version}' "$dev")
  release=${installed%%-*}  # 1.6.39-2+deb12u4 -> 1.6.39, 0.18+dfsg-2 -> 0.18+dfsg

  if [ -f "$dest/$marker" ] && [ -f "$dest/.debian-version" ] &&
     [ "$(cut -d- -f1 "$dest/.debian-version")" = "$release" ]; then
    return 0
  fi

  mkdir -p build/deps
  local work
  work=$(mktemp -d build/deps/fetch.XXXXXX)
  # The installed version first, then the served ones of the same release,
  # newest first.
  local versions
  mapfile -t versions < <({
    echo "$installed"
    apt-cache showsrc "$source" | sed -n 's/^Version: //p' | grep "^$release-" | sort -rV
  } | awk '!seen[$0]++')

  # The downloads stay in the cache, where apt-get checks them against the
  # source's checksums and fetches only what is missing or wrong.
  local fetched= version log=$PWD/$work/fetch.log
  for version in "${versions[@]}"; do
    if (cd "$cache" && apt-get source -q --download-only "$source=$version" >"$log" 2>&1) &&
      dpkg-source -x "$cache/${source}_${version#*:}.dsc" "$work/$source-$release" >>"$log" 2>&1; then
      fetched=$version
      break
    fi
  done
  if [ -z "$fetched" ]; then
    echo "FAIL: no source of $source $release could be fetched (tried: ${versions[*]});" \
         "scripts/install-deps.sh adds the deb-src entry it needs" >&2
    exit 1
  fi

  rm -rf "$dest"
  mv "$work/$source-$release" "$dest"
  echo "$fetched" > "$dest/.debian-version"
  echo "$source source $fetched (Linux build: $dev $installed) in $dest"
}

FetchSource libpng-dev libpng1.6 libpng png.h
FetchSource libmeshoptimizer-dev meshoptimizer meshoptimizer src/meshoptimizer.h
