#!/usr/bin/env bash
# Builds the release of the last commit twice, in two fresh clones at
# different paths, and compares their SHA256SUMS: two builds of one commit
# must give the same bytes. Too slow for every test run; run it by hand:
#   bash scripts/reproducible.sh [<folder for the clones>]
# Ends with status 1 and the differing lines when the builds differ.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vomesh-reproducible-XXXXXX")}
mkdir -p "$base"
commit=$(git rev-parse HEAD)
for clone in first second-build; do
  echo "== clone $clone at ${commit:0:12}"
  rm -rf "${base:?}/$clone"
  git clone -q --no-local . "$base/$clone"
  git -C "$base/$clone" checkout -q "$commit"
  (cd "$base/$clone" && bash scripts/release.sh >"$base/$clone.log" 2>&1) || {
    tail -20 "$base/$clone.log" >&2
    exit 1
  }
  cat "$base/$clone/dist/SHA256SUMS"
done
if diff -u "$base/first/dist/SHA256SUMS" "$base/second-build/dist/SHA256SUMS"; then
  echo "reproducible: both builds gave the same SHA256SUMS"
else
  echo "NOT reproducible: the SHA256SUMS above differ" >&2
  exit 1
fi
