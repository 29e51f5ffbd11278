#!/bin/bash
# Runs two builds of vomesh on the same levels in every variant and compares
# what they leave: every output file, standard output, standard error and
# the exit status. For a change that must not alter any output: build the
# commit before it and the change, then
#
#   bash tools/compare-builds.sh OLD_BUILD_DIR NEW_BUILD_DIR [WORK_DIR]
#
# Each build dir holds vomesh and make_level. The levels are made by both
# make_level programs, and their files are compared too. Prints one line per
# case and ends 0 only when everything matches.
set -u
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"
cd "$work" || exit 2
rm -rf levels old new
mkdir -p levels old new
failures=0

# name, then make_level's arguments (the output folder is added).
levels=(
  "l70x37|70 37 9"
  "l100x100t3000|--textures 3000 100 100 100"
  "l256|256 256 5"
)
cp -r "$source_dir/examples/sample" levels/sample
for entry in "${levels[@]}"; do
  name=${entry%%|*} args=${entry#*|}
  # shellcheck disable=SC2086
  "$old/make_level" $args "old/$name" >/dev/null && "$new/make_level" $args "levels/$name" >/dev/null ||
    { echo "make_level $args failed"; exit 2; }
  if diff -r "old/$name" "levels/$name" >/dev/null; then
    echo "same    make_level $args"
  else
    echo "DIFFERS make_level $args"
    failures=$((failures + 1))
  fi
  rm -rf "old/$name"
done
# Inputs that end in a fatal report: a missing bank, a cut heightmap.
mkdir -p levels/cut
head -c 30 levels/sample/level.hmp >levels/cut/level.hmp
cp levels/sample/level.bank levels/sample/level.texmap levels/cut/

variants=("classic|" "glb|--glb out.glb" "glb-quantize|--glb out.glb --quantize"
  "glb-meshopt|--glb out.glb --meshopt" "glb-linear|--glb out.glb --filter linear")
addresses_hidden() { tr -d '\r' <"$1" | sed -E -e 's/\$[0-9A-F]{16}/$ADDRESS/' -e '/^  \$ADDRESS$/d'; }
frames() { tr -d '\r' <"$1" | grep -cE '^  \$[0-9A-F]{16}$'; }
run_case() {  # case name, level folder, bank name, options...
  local case=$1 level=$2 bank=$3
  shift 3
  for side in old new; do
    mkdir -p "$side/$case"
    (
      cd "$side/$case" || exit 2
      bin=$old
      [ "$side" = new ] && bin=$new
      "$bin/vomesh" "$@" "../../levels/$level/level.hmp" "../../levels/$level/$bank" \
        "../../levels/$level/level.texmap" >../"$case.stdout" 2>../"$case.stderr"
      echo $? >../"$case.status"
    )
  done
  local what="" note=""
  diff -r "old/$case" "new/$case" >/dev/null || what+=" files"
  for part in stderr status; do
    cmp -s "old/$case.$part" "new/$case.$part" || what+=" $part"
  done
  # The fatal report's code addresses change from run to run (address
  # space layout) and with the code's layout: they are compared as
  # placeholders, and the number of backtrace lines is told, not compared.
  if ! cmp -s "old/$case.stdout" "new/$case.stdout"; then
    cmp -s <(addresses_hidden "old/$case.stdout") <(addresses_hidden "new/$case.stdout") || what+=" stdout"
    note=", backtrace of $(frames "old/$case.stdout") and $(frames "new/$case.stdout") lines"
  fi
  if [ -z "$what" ]; then
    echo "same    $case (status $(cat "new/$case.status"), $(find "new/$case" -type f | wc -l) files$note)"
  else
    echo "DIFFERS $case:$what"
    failures=$((failures + 1))
  fi
}
for level in sample l70x37 l100x100t3000 l256; do
  for variant in "${variants[@]}"; do
    vname=${variant%%|*} opts=${variant#*|}
    # shellcheck disable=SC2086
    run_case "$level-$vname" "$level" level.bank $opts
  done
done
for variant in "${variants[@]}"; do
  vname=${variant%%|*} opts=${variant#*|}
  # shellcheck disable=SC2086
  run_case "missing-bank-$vname" sample no-such.bank $opts
  # shellcheck disable=SC2086
  run_case "cut-heightmap-$vname" cut level.bank $opts
done
echo "$failures difference(s)"
[ "$failures" -eq 0 ]
