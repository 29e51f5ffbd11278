#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the proof that
# the converter builds with a compiler and CMake alone, then the optimised
# build with its tests, the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the staged-output tests of the portable POSIX
# build, the Windows build's tests under Wine, the release files and their
# checks, and a 60-second run of the fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Every C++ file follows .clang-format; the check changes nothing.
echo "== format"
bash scripts/check-format.sh

jobs=$(nproc)

# The release preset, which the README's first command uses, must not look
# for any test or benchmark library: configure it in a scratch folder with
# every one of them hidden and build the converter.
echo "== release: builds without test libraries"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --preset release -B "$scratch" --no-warn-unused-cli \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_tinyobjloader=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_meshoptimizer=ON >/dev/null
cmake --build "$scratch" -j "$jobs" --target vomesh make_level >/dev/null
rm -rf "$scratch"

# The Node packages of the glTF consumer tests, exactly as the committed
# lock file pins them, into tests/consumers/gltf/node_modules.
echo "== npm ci: tests/consumers/gltf"
(cd tests/consumers/gltf && npm ci --no-audit --no-fund)

for preset in check sanitize; do
  echo "== $preset: build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
# The staged outputs built on POSIX 2008 calls alone, as macOS and the BSDs
# build them: their tests and the output-replacement tests run on Linux too,
# with the cases that need Linux's own calls skipped (the test preset's
# filter; support/linux_refinements.hpp marks the cases).
echo "== portable-posix: build"
cmake --preset portable-posix
cmake --build --preset portable-posix -j "$jobs"
echo "== portable-posix: staged-output and output-replacement tests"
ctest --preset portable-posix -j "$jobs"
# The Windows build: vomesh.exe and make_level.exe cross-built with
# MinGW-w64 (libpng and meshoptimizer from Debian's sources), then its tests
# under Wine, which compare every output with the check preset's Linux build.
echo "== windows-check: build"
bash scripts/fetch-windows-sources.sh
cmake --preset windows-check
cmake --build --preset windows-check -j "$jobs"
echo "== windows-check: tests under $(wine --version)"
windows_start=$(date +%s)
ctest --preset windows-check -j "$jobs"
echo "windows tests ran under Wine in $(($(date +%s) - windows_start)) s"
# The release files, made once into dist/, and their checks: the static
# program against the check preset's dynamic one, the .deb, the manual
# page, the archives, and the Windows zip's program under Wine.
echo "== release: build and checks"
bash scripts/release.sh
bash tests/release/check.sh build/check/vomesh build/windows-check
echo "== fuzz: 60 seconds"
bash scripts/fuzz.sh 60
echo "all tests passed"
