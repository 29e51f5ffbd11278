#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those
# that are missing. Run as root.
set -euo pipefail

packages=(
  cmake g++ make
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # programs that the consumer tests open the outputs with, and what
  # scripts/docs-pictures.sh draws the pictures of docs/ with
  netpbm imagemagick assimp-utils libtinyobjloader-dev
  # libpng for the glTF export, and meshoptimizer for its compressed
  # variant (--meshopt), which the test presets require; gltfpack is what
  # the benchmark compares the compressed file with
  libpng-dev libmeshoptimizer-dev gltfpack
  # the glTF tests read the GLB's JSON with it
  nlohmann-json3-dev
  python3-matplotlib python3-numpy python3-pil
  # the browser the three.js consumer test renders the glTF export in
  chromium
  # /usr/bin/time for the benchmark, and gltfpack, which it compares
  # vomesh --glb --meshopt with
  time gltfpack
  # the Windows build: MinGW-w64's GCC 12, zlib built for it, Wine to run
  # the tests, and dpkg-dev to unpack Debian's libpng source for it
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev
)

# Node and npm run the glTF consumer tests; a machine that has Node already
# keeps its own.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# The Windows build compiles libpng and meshoptimizer from Debian's source
# packages (scripts/fetch-libpng-source.sh, fetch-meshoptimizer-source.sh):
# apt needs the source entries of the same archives for that.
update_needed=
deb_src=/etc/apt/sources.list.d/vomesh-deb-src.sources
if [ ! -f "$deb_src" ]; then
  cat > "$deb_src" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  update_needed=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$update_needed" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
