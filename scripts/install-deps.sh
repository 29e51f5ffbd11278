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
  # libpng for the glTF export, which the test presets require
  libpng-dev
  # the glTF tests read the GLB's JSON with it
  nlohmann-json3-dev
  python3-matplotlib python3-numpy python3-pil
  # the browser the three.js consumer test renders the glTF export in
  chromium
  # /usr/bin/time for the benchmark
  time
)

# Node and npm run the glTF consumer tests; a machine that has Node already
# keeps its own.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
