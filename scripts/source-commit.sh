#!/usr/bin/env bash
# Prints the source's commit time (seconds since 1970) with `time`, or its
# commit id with `id`, for the release files' time stamps and changelog:
#   bash scripts/source-commit.sh time|id
# From git's history where there is one. In a source archive made by
# `git archive`, packaging/source-commit holds both (.gitattributes asks git
# to fill it in); in any other tree without history the time is that of
# CMakeLists.txt, and the id is empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
case ${1:-} in
  time) format=%ct field=2 ;;
  id) format=%H field=1 ;;
  *) echo "usage: $0 time|id" >&2; exit 2 ;;
esac

# (only the project's own repository: an unpacked archive may sit inside
# another one)
if command -v git >/dev/null && [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ] &&
  git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  git -C "$root" log -1 --format="$format"
  exit
fi
read -r id time < "$root/packaging/source-commit" || true
if [[ ${id:-} =~ ^[0-9a-f]{40}$ && ${time:-} =~ ^[0-9]+$ ]]; then
  [ "$field" = 1 ] && echo "$id" || echo "$time"
elif [ "$field" = 2 ]; then
  stat -c %Y "$root/CMakeLists.txt"
fi
