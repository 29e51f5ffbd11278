#!/usr/bin/env bash
# The table of failures: the Windows vomesh.exe under Wine and the Linux
# build on the same broken inputs. Each case must end with exit status 217,
# the same fatal report on standard output (its addresses aside) and the
# same line on standard error. Then names that only the wide Win32 calls
# reach, the NUL device, which must succeed, and a read-only output, which
# must end the run before anything is written.
source "$(dirname "$0")/lib.sh"

sample=$VOMESH_SOURCE_DIR/examples/sample
cp "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap" "$work/"
# The first 100 bytes of the heightmap: the grid stops short.
head -c 100 "$sample/level.hmp" > "$work/short.hmp"
# Cell (0, 0) names tile 65535, far beyond the tile table.
cp "$sample/level.hmp" "$work/dangling.hmp"
printf '\377\377' | dd of="$work/dangling.hmp" bs=1 seek=40 conv=notrunc status=none

# The tile table starts 30 bytes before the file: a seek before the start.
cp "$sample/level.hmp" "$work/before-start.hmp"
printf '\342\377\377\377' | dd of="$work/before-start.hmp" bs=1 seek=28 conv=notrunc status=none

# Entries: case name, folder to put in the way of an output ("" for none),
# the three input files (relative to the work folder), the report's class
# and message.
cases=(
  "missing file||absent.hmp level.bank level.texmap|EInOutError: File not found"
  "missing folder||absent/level.hmp level.bank level.texmap|EInOutError: Invalid filename"
  "directory in the way|heightmap.obj|level.hmp level.bank level.texmap|EInOutError: Access denied"
  "short heightmap||short.hmp level.bank level.texmap|EInOutError: Read past end of file"
  "dangling index||dangling.hmp level.bank level.texmap|EInOutError: Invalid input"
  "tiles before the start||before-start.hmp level.bank level.texmap|EInOutError: Unknown Run-Time error : 022"
)

# The lines of a standard error file without the system's words that end
# a line in parentheses.
WithoutSystemWords() {  # file
  sed 's/ ([^()]*)$//' "$1" | tr -d '\r'
}

# The class and message of the report in standard output.
ReportLine() {  # file
  awk '/^An unhandled exception occurred at / { getline; print; exit }' "$1" | tr -d '\r'
}

printf '%-22s %-40s %-8s %s\n' case "report line (Linux = Windows)" status "standard error"
for entry in "${cases[@]}"; do
  IFS='|' read -r name in_the_way inputs report <<< "$entry"
  read -r -a files <<< "$inputs"
  for side in linux windows; do
    dir="$work/$side-${name// /_}"
    mkdir -p "$dir"
    [ -z "$in_the_way" ] || mkdir "$dir/$in_the_way"
    # The inputs are named from the run's folder, as a user would.
    args=()
    for f in "${files[@]}"; do args+=("../$f"); done
    if [ "$side" = linux ]; then RunLinux "$dir" "${args[@]}"; else RunWindows "$dir" "${args[@]}"; fi
  done
  linux="$work/linux-${name// /_}" windows="$work/windows-${name// /_}"
  Expect "$name: Linux exit status" 217 "$(cat "$linux/status")"
  Expect "$name: Windows exit status" 217 "$(cat "$windows/status")"
  Expect "$name: Linux report line" "$report" "$(ReportLine "$linux/stdout")"
  Expect "$name: standard output" "$(WithoutAddresses "$linux/stdout")" "$(WithoutAddresses "$windows/stdout")"
  # The system's own words, in parentheses after the report's, are each
  # system's; the rest of the line is the same.
  Expect "$name: standard error" "$(WithoutSystemWords "$linux/stderr")" "$(WithoutSystemWords "$windows/stderr")"
  Expect "$name: outputs left behind" "" "$(cd "$windows" && ls -A | grep -v -x -e stdout -e stderr -e status -e "${in_the_way:-stdout}" || true)"
  printf '%-22s %-40s %-8s %s\n' "$name" "$(ReportLine "$windows/stdout")" "$(cat "$windows/status")" "$(cat "$windows/stderr")"
done

# Names in several scripts, for the inputs, the run's folder and the GLB.
# Wine hands them to vomesh.exe as UTF-16 (LC_ALL=C.UTF-8); they must reach
# the files whole, and the outputs must be the Linux build's.
unicode="$work/pâturage 山"
mkdir -p "$unicode/linux" "$unicode/windows"
cp "$sample/level.hmp" "$unicode/niveau é.hmp"
cp "$sample/level.bank" "$unicode/banque ü.bank"
cp "$sample/level.texmap" "$unicode/carte ж.texmap"
names=("../niveau é.hmp" "../banque ü.bank" "../carte ж.texmap")
RunLinux "$unicode/linux" "${names[@]}"
RunWindows "$unicode/windows" "${names[@]}"
Expect "non-ASCII names: exit status" 0 "$(cat "$unicode/windows/status")"
ExpectSameBytes "non-ASCII names: standard output" "$unicode/linux/stdout" "$unicode/windows/stdout"
for output in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  ExpectSameBytes "non-ASCII names: $output" "$unicode/linux/$output" "$unicode/windows/$output"
done
RunLinux "$unicode/linux" --glb "terrain ø 地形.glb" "${names[@]}"
RunWindows "$unicode/windows" --glb "terrain ø 地形.glb" "${names[@]}"
Expect "non-ASCII --glb: exit status" 0 "$(cat "$unicode/windows/status")"
ExpectSameBytes "non-ASCII --glb" "$unicode/linux/terrain ø 地形.glb" "$unicode/windows/terrain ø 地形.glb"
printf '%-22s %-40s %-8s %s\n' "non-ASCII names" "(succeeds, outputs = Linux)" "$(cat "$unicode/windows/status")" "$(cat "$unicode/windows/stderr")"

# The NUL device is written through: the run succeeds and leaves no file.
mkdir -p "$work/nul"
RunWindows "$work/nul" --glb NUL "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap"
Expect "--glb NUL: exit status" 0 "$(cat "$work/nul/status")"
Expect "--glb NUL: files left" "status stderr stdout" "$(ls "$work/nul" | tr '\n' ' ' | sed 's/ $//')"
printf '%-22s %-40s %-8s %s\n' "--glb NUL" "(succeeds, no file)" "$(cat "$work/nul/status")" "$(cat "$work/nul/stderr")"

# A read-only output (mode 0444, which Wine shows as read-only): Windows
# replaces no read-only file, so the run ends before writing anything, and
# every output keeps its file (its inode) and no temporary is left.
ro=$work/read-only
mkdir -p "$ro"
RunWindows "$ro" "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap"
Expect "read-only output: earlier run" 0 "$(cat "$ro/status")"
chmod 0444 "$ro/heightmap.obj"
before=$(cd "$ro" && ls -i level_tex.pnm heightmap.obj heightmap.obj.mtl)
RunWindows "$ro" "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap"
Expect "read-only output: exit status" 217 "$(cat "$ro/status")"
Expect "read-only output: report line" "EInOutError: Access denied" "$(ReportLine "$ro/stdout")"
Expect "read-only output: standard error" "vomesh: cannot create 'heightmap.obj': Access denied" "$(cat "$ro/stderr")"
Expect "read-only output: outputs" "$before" "$(cd "$ro" && ls -i level_tex.pnm heightmap.obj heightmap.obj.mtl)"
Expect "read-only output: files left" "heightmap.obj heightmap.obj.mtl level_tex.pnm status stderr stdout" "$(ls -A "$ro" | tr '\n' ' ' | sed 's/ $//')"
printf '%-22s %-40s %-8s %s\n' "read-only output" "$(ReportLine "$ro/stdout")" "$(cat "$ro/status")" "$(cat "$ro/stderr")"
Finish
