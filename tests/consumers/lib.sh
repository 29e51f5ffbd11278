# Shared by the consumer tests: make vomesh's outputs for a level of the
# test table, require a tool, compare what a tool reported with what the
# level must give. Sourced; expects VOMESH, MAKE_LEVEL and VOMESH_SOURCE_DIR
# in the environment (set by CTest).
set -euo pipefail
trap 'echo "FAIL: a command failed at line $LINENO of $0" >&2' ERR

failures=0

# A failed comparison is reported and counted; the test goes on so that one
# run shows every difference.
Expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected '$2', got '$3'" >&2
    failures=$((failures + 1))
  fi
}

Finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# scripts/install-deps.sh installs every tool these tests use: a missing one
# is a failure, never a skip.
RequireTool() {  # program, Debian package
  command -v "$1" >/dev/null || {
    echo "FAIL $1 not found: install Debian's $2 (scripts/install-deps.sh does)" >&2
    exit 1
  }
}

# A fresh folder removed when the test ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/vomesh-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Converts `level` into `dir`: "sample" is the bundled sample level,
# "W H SEED" a level that make_level generates.
MakeOutputs() {  # level, dir
  local level=$1 dir=$2 inputs
  mkdir -p "$dir"
  if [ "$level" = sample ]; then
    inputs=$VOMESH_SOURCE_DIR/examples/sample
  else
    inputs=$dir/level
    # shellcheck disable=SC2086  # make_level's three arguments, split on purpose
    "$MAKE_LEVEL" $level "$inputs" >/dev/null
  fi
  (cd "$dir" && "$VOMESH" "$inputs/level.hmp" "$inputs/level.bank" "$inputs/level.texmap" >/dev/null)
}
