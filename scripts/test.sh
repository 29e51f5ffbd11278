#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the proof that
# the converter builds with a compiler and CMake alone, then the optimised
# build with its tests, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (without the tests of outside programs, label
# `external`), the staged-output tests of the portable POSIX build, the
# Windows build's tests under Wine, the release files and their checks, and a
# 60-second run of the fuzz target. Each step prints how many seconds it
# took, and the end (or a failure) prints them all.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scratch=
step= step_start=
times=()

# Ends the current step, printing its time.
EndStep() {
  [ -n "$step" ] || return 0
  local seconds=$(($(date +%s) - step_start))
  times+=("$(printf '%5d s  %s' "$seconds" "$step")")
  echo "-- $step: $seconds s"
  step=
}

# Step NAME: ends the current step and starts the next.
Step() {
  EndStep
  step=$1 step_start=$(date +%s)
  echo "== $step"
}

# At the end, whatever way it comes: every step's time, the failed one's too.
Summary() {
  [ -z "$scratch" ] || rm -rf "$scratch"
  [ -z "$step" ] || step="$step (failed)"
  EndStep
  echo "== times of the steps"
  printf '%s\n' "${times[@]}"
  echo "$(printf '%5d' "$SECONDS") s  in all"
}
trap Summary EXIT

Step "install-deps"
bash scripts/install-deps.sh

# The minbase chroots of Debian's newer suites that the Blender and Godot
# tests run in: built on the first run, then reused from their cache.
Step "chroots: trixie, sid"
bash scripts/debian-chroot.sh ensure trixie sid

# Every C++ file follows .clang-format and every Python file passes flake8;
# the check changes nothing.
Step "format and Python lint"
bash scripts/check-format.sh

# The release preset, which the README's first command uses, must not look
# for any test or benchmark library: configure it in a scratch folder with
# every one of them hidden and build the converter.
Step "release: builds without test libraries"
scratch=$(mktemp -d)
cmake --preset release -B "$scratch" --no-warn-unused-cli \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_tinyobjloader=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_meshoptimizer=ON >/dev/null
cmake --build "$scratch" -j "$jobs" --target vomesh make_level >/dev/null
rm -rf "$scratch"
scratch=

# The Node packages of the glTF consumer tests, exactly as the committed
# lock file pins them, into tests/consumers/gltf/node_modules (from npm's
# cache in ~/.npm when an earlier run fetched them).
Step "npm ci: tests/consumers/gltf"
(cd tests/consumers/gltf && npm ci --no-audit --no-fund --prefer-offline)

# The whole suite in the optimised build; the sanitize preset leaves out the
# tests labelled `external` (those of outside programs: consumers, Blender,
# Godot, the level generator), which the sanitizers do not instrument.
for preset in check sanitize; do
  Step "$preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  Step "$preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
# The staged outputs built on POSIX 2008 calls alone, as macOS and the BSDs
# build them: only their tests and the output-replacement tests are built
# (VOMESH_STAGING_TESTS_ONLY), and run on Linux too, with the cases that need
# Linux's own calls skipped (support/linux_refinements.hpp marks them).
Step "portable-posix: build"
cmake --preset portable-posix >/dev/null
cmake --build --preset portable-posix -j "$jobs"
Step "portable-posix: staged-output and output-replacement tests"
ctest --preset portable-posix -j "$jobs"
# The Windows build: vomesh.exe and make_level.exe cross-built with
# MinGW-w64 (libpng and meshoptimizer from Debian's sources, cached), then
# its tests under Wine, which compare every output with the check preset's
# Linux build. The release below takes its programs from the same folder.
Step "windows-check: build"
bash scripts/fetch-windows-sources.sh
cmake --preset windows-check >/dev/null
cmake --build --preset windows-check -j "$jobs"
Step "windows-check: tests under $(wine --version)"
ctest --preset windows-check -j "$jobs"
# The release files, made once into dist/, and their checks: the static
# program against the check preset's dynamic one, the .deb, the manual
# page, the archives, and the Windows zip's program under Wine.
Step "release: build"
bash scripts/release.sh
# The release configured build/windows without its tests; the checks run
# two of them on the Windows zip, so the folder gets them back (nothing is
# built again: the flags are the same).
Step "release: checks"
cmake --preset windows-check >/dev/null
bash tests/release/check.sh build/check/vomesh build/windows
Step "fuzz: 60 seconds"
bash scripts/fuzz.sh 60
EndStep
echo "all tests passed"
