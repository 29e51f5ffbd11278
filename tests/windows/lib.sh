# Shared by the Windows tests: run the Windows build under Wine and the Linux
# build side by side, and compare what they did. Sourced; expects from CTest
# VOMESH_EXE and MAKE_LEVEL_EXE (the Windows programs), VOMESH and
# MAKE_LEVEL (the Linux programs), WINE, WINEPREFIX and VOMESH_SOURCE_DIR.
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# Whether two files hold the same bytes; the first differing byte otherwise.
ExpectSameBytes() {  # what, Linux file, Windows file
  if [ ! -f "$3" ]; then
    Fail "$1: the Windows build wrote no $3"
  elif ! cmp "$2" "$3" >/dev/null; then
    Fail "$1: the Windows build's $(basename "$3") differs: $(cmp "$2" "$3" 2>&1 | head -1) ($(stat -c %s "$2") bytes on Linux, $(stat -c %s "$3") on Windows)"
  else
    echo "same bytes: $1 ($(stat -c %s "$3") bytes)"
  fi
}

for program in "$VOMESH_EXE" "$MAKE_LEVEL_EXE" "$VOMESH" "$MAKE_LEVEL"; do
  [ -x "$program" ] || [ -f "$program" ] || {
    echo "FAIL $program is missing: build the check and windows-check presets (scripts/test.sh does)" >&2
    exit 1
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vomesh-windows-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs the Windows vomesh.exe under Wine in the folder `dir` with the
# arguments; its standard output goes to `dir`/stdout, standard error to
# `dir`/stderr, the exit status to `dir`/status. Wine's own messages are
# off (WINEDEBUG=-all), so standard error is the program's alone.
RunWindows() {  # dir, arguments...
  local dir=$1 status=0
  shift
  (cd "$dir" && "$WINE" "$VOMESH_EXE" "$@" > stdout 2> stderr) || status=$?
  echo "$status" > "$dir/status"
}

# The same with the Linux vomesh.
RunLinux() {  # dir, arguments...
  local dir=$1 status=0
  shift
  (cd "$dir" && "$VOMESH" "$@" > stdout 2> stderr) || status=$?
  echo "$status" > "$dir/status"
}

# A fatal report with its addresses left out: the address lines depend on
# the build and the depth of the call, the rest must be the same.
WithoutAddresses() {  # file
  sed -E 's/\$[0-9A-F]{16}/$ADDRESS/g' "$1" | awk '!(/^  \$ADDRESS\r$/ && previous ~ /^  \$ADDRESS\r$/) { print } { previous = $0 }'
}
