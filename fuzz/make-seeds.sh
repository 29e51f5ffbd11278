#!/usr/bin/env bash
# Writes the fuzz target's seed corpus, fuzz/seeds/, from levels of the level
# generator. Each seed packs a level's three files the way level_fuzzer.cpp
# reads them: heightmap length and map length (32-bit little-endian), the
# heightmap, the map, the bank. To keep the seeds small the bank is cut to
# its first K records and the map entries are taken modulo K, so every cell
# still finds its texture; the map's unused last entry stays as made.
# The seeds are committed; run this again after a change of the generator.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target make_level >/dev/null

out=fuzz/seeds
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Four bytes, little-endian.
le32() {
  local v=$(($1 & 0xFFFFFFFF)) i
  for i in 0 8 16 24; do printf "\\x$(printf %02x $(((v >> i) & 255)))"; done
}

# seed <width> <height> <generator seed> <bank records kept>
seed() {
  local w=$1 h=$2 s=$3 k=$4 dir="$tmp/level-$1-$2-$3"
  build/release/make_level "$w" "$h" "$s" "$dir" >/dev/null
  local entries
  read -r -a entries <<<"$(od -An -v -t d4 "$dir/level.texmap" | tr -s ' \n' '  ')"
  local n=${#entries[@]} i e
  : >"$tmp/map"
  for ((i = 0; i < n; i++)); do
    e=${entries[$i]}
    if ((i < n - 1)); then e=$(((e % k + k) % k)); fi
    le32 "$e" >>"$tmp/map"
  done
  {
    le32 "$(stat -c %s "$dir/level.hmp")"
    le32 "$(stat -c %s "$tmp/map")"
    cat "$dir/level.hmp" "$tmp/map"
    head -c $((k * 2096)) "$dir/level.bank"
  } >"$out/level-${w}x${h}-seed$s-bank$k"
}

seed 1 1 1 1
seed 2 1 2 2
seed 1 3 3 2
seed 3 2 4 3
seed 4 3 5 4
seed 7 5 6 4
seed 8 8 7 3
# More cells than the target exports: loading only.
seed 24 16 5 2
ls -l "$out"
