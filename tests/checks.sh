# The checks the shell tests share (tests/consumers/, tests/windows/): any
# failed command fails the test; a failed comparison is reported and
# counted, and the test goes on so that one run shows every difference.
# Also the one way they find a level's input files. Sourced by their lib.sh.
set -euo pipefail
trap 'echo "FAIL: a command failed at line $LINENO of $0" >&2' ERR

failures=0

Expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected '$2', got '$3'" >&2
    failures=$((failures + 1))
  fi
}

# Counts a failure found by a test's own comparison.
Fail() {  # message
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}

Finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# Leaves in `level_inputs` the folder of the three files of `level`:
# "sample" is the bundled sample level, "W H SEED" (options of make_level
# may come first) a level that make_level ($MAKE_LEVEL) generates into
# `dir`/level.
MakeLevel() {  # level, dir
  if [ "$1" = sample ]; then
    level_inputs=$VOMESH_SOURCE_DIR/examples/sample
  else
    level_inputs=$2/level
    # shellcheck disable=SC2086  # make_level's arguments, split on purpose
    "$MAKE_LEVEL" $1 "$level_inputs" >/dev/null
  fi
}
