#!/usr/bin/env bash
# End-to-end benchmark: converts generated levels of 64 x 64, 256 x 256 and
# 418 x 418 cells with vomesh and compares each run with the floor, a small
# program that writes the same numbers of bytes to new files in the same
# folder from one reused 1 MiB buffer. Groups of programs, chosen with
# --programs: "classic" is vomesh writing its three outputs against the floor
# written from the start of each file and the floor after a first write as
# long as the picture's header; "glb" is vomesh --glb writing the one binary
# glTF file against the floor of that file's length; "glb-quantize" the same
# for vomesh --glb --quantize; "glb-meshopt" is vomesh --glb --meshopt
# against gltfpack -cc compressing the file that vomesh --glb writes;
# "terrain" is vomesh --terrain writing its seven files against the floor
# of the same seven lengths.
# The chosen programs run in turn, first back to back into an empty folder
# ("in a row"), then each after a pause in which freed memory goes back to
# the host ("after a pause"), then each over the outputs of its own previous
# complete run ("rerun"). Prints medians of wall, user and system time, peak
# resident memory, bytes written, the ratios vomesh / floor, the memory
# that the converter's design cannot avoid, the GLBs' sizes against each
# other and the classic outputs', and a table of the targets and whether
# each is met. With --user-path it then compares, once per level, the
# way to a viewable level without the GLB (the classic run, then
# tools/png-view.sh) with one vomesh --glb run. Last, unless --no-bank, the
# chosen vomesh programs convert a 2 x 2 level over a bank of 65,536
# textures (137 MB), in a row: their time and memory must follow the level,
# not the bank. See bench/README.md.
# The whole script is one block, read before any of it runs, so that editing
# the file during a long run cannot change what that run does.
{
set -euo pipefail
export LC_ALL=C  # a decimal point in every number, whatever the locale
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: bench/run.sh [options]
  --skip-largest   leave out 418 x 418 cells (it needs about 2.6 GB of free disk,
                   5.2 GB with the rerun mode and "classic")
  --sizes "A B"    level sides to run instead of 64 256 418 (each at most 418)
  --runs N         measured runs per program and mode, after one warm-up each (default 5, at least 5)
  --pause S        seconds of pause before each run of the "after a pause" mode
                   (default 20; 0 leaves that mode out)
  --no-rerun       leave out the "rerun" mode, in which each measured run finds
                   the outputs of the same program's previous run in place
  --work DIR       folder for the levels and the outputs (default build/bench/work);
                   it must lie on the file system you want to measure
  --no-micro       leave out the micro-benchmarks
  --vomesh PATH    measure this vomesh binary instead of the one built here
                   (to compare builds; the floors and levels come from this tree)
  --programs "P Q" groups of programs to measure: "classic" (vomesh and its two
                   floors), "glb" (vomesh --glb and its floor), "glb-quantize"
                   (vomesh --glb --quantize and its floor), "glb-meshopt"
                   (vomesh --glb --meshopt and gltfpack -cc on the file that
                   vomesh --glb writes; needs gltfpack), "terrain" (vomesh
                   --terrain and the floor of its files); default all five
  --user-path      after the timed runs, once per level of at most 256 x 256
                   cells: the classic run, then tools/png-view.sh on its
                   outputs, against one vomesh --glb run (needs netpbm;
                   png-view takes about 50 s and 4 GB at 256 x 256)
  --no-bank        leave out the 2 x 2 level over a bank of 65,536 textures
EOF
}

sizes=(64 256 418)
runs=5
pause=20
work=build/bench/work
micro=1
rerun=1
vomesh_given=
programs=(classic glb glb-quantize glb-meshopt terrain)
user_path=0
bank_case=1
while [ $# -gt 0 ]; do
  case "$1" in
    --skip-largest) sizes=(64 256) ;;
    --sizes) read -r -a sizes <<<"$2"; shift ;;
    --runs) runs=$2; shift ;;
    --pause) pause=$2; shift ;;
    --work) work=$2; shift ;;
    --no-micro) micro=0 ;;
    --no-rerun) rerun=0 ;;
    --vomesh) vomesh_given=$2; shift ;;
    --programs) read -r -a programs <<<"$2"; shift ;;
    --user-path) user_path=1 ;;
    --no-bank) bank_case=0 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -lt 5 ]; then echo "--runs needs a number of at least 5" >&2; exit 2; fi
for s in "${sizes[@]}"; do
  if ! [[ "$s" =~ ^[0-9]+$ ]] || [ "$s" -lt 1 ] || [ "$s" -gt 418 ]; then echo "level sides go from 1 to 418" >&2; exit 2; fi
done
if ! [[ "$pause" =~ ^[0-9]+$ ]]; then echo "--pause needs a whole number of seconds" >&2; exit 2; fi
classic=0
glb=0
glb_quantize=0
glb_meshopt=0
terrain=0
programs_usage='--programs takes one or more of "classic", "glb", "glb-quantize", "glb-meshopt" and "terrain"'
for p in "${programs[@]}"; do
  case "$p" in
    classic) classic=1 ;;
    glb) glb=1 ;;
    glb-quantize) glb_quantize=1 ;;
    glb-meshopt) glb_meshopt=1 ;;
    terrain) terrain=1 ;;
    *) echo "$programs_usage" >&2; exit 2 ;;
  esac
done
if [ $((classic + glb + glb_quantize + glb_meshopt + terrain)) -eq 0 ]; then echo "$programs_usage" >&2; exit 2; fi
any_glb=$((glb + glb_quantize + glb_meshopt > 0 ? 1 : 0))
# The side-by-side stops at 256 x 256 cells: png-view's picture tools hold
# the whole picture several times over (about 4 GB at 256).
user_sizes=()
if [ "$user_path" -eq 1 ]; then
  for s in "${sizes[@]}"; do [ "$s" -le 256 ] && user_sizes+=("$s"); done
  if [ "${#user_sizes[@]}" -eq 0 ]; then echo "--user-path runs only on levels of at most 256 x 256 cells" >&2; exit 2; fi
  for tool in pamflip pnmtopng; do
    command -v "$tool" >/dev/null || { echo "--user-path needs $tool (Debian package netpbm)" >&2; exit 1; }
  done
fi
if [ "$glb_meshopt" -eq 1 ] && ! command -v gltfpack >/dev/null; then
  echo "glb-meshopt needs gltfpack (Debian package gltfpack); run scripts/install-deps.sh as root" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (Debian package 'time'); run scripts/install-deps.sh as root" >&2
  exit 1
fi

# ---------------------------------------------------------------- build

build=build/bench
# Without libpng vomesh builds but refuses --glb: make the configuration
# fail instead when the GLB is to be measured.
require_png=OFF
[ $((any_glb + user_path + terrain)) -gt 0 ] && require_png=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOMESH_BENCH=ON -DVOMESH_TESTS=OFF \
      -DVOMESH_REQUIRE_PNG=$require_png >/dev/null
cmake --build "$build" -j "$(nproc)" --target vomesh make_level write_floor vomesh_micro >/dev/null
vomesh=$(realpath "${vomesh_given:-$build/vomesh}")
make_level=$(realpath "$build/make_level")
write_floor=$(realpath "$build/bench/write_floor")
micro_bench=$(realpath "$build/bench/vomesh_micro")
png_view=$(realpath tools/png-view.sh)

mkdir -p "$work"
work=$(realpath "$work")
out="$work/out"
mkdir -p "$out"
log="$work/runs.csv"
echo "cells,mode,program,run,wall_s,user_s,sys_s,peak_rss_kib" >"$log"

# The largest level's classic outputs are about 2.6 GB, its GLB about
# 207 MB (some 1.2 KB per cell); one program's outputs are on the disk at a
# time (they are removed between runs); ask for some room beyond that. A
# rerun may hold the previous outputs and the new ones at once (a converter
# that writes each output to a temporary file and renames it over the old
# one), so that mode needs twice as much. The classic outputs are written
# once per level with "glb" even when "classic" is not measured: their size
# is the one the GLB's is compared with. With "glb-meshopt" the file of
# vomesh --glb stays beside the outputs as gltfpack's input. Every GLB is
# counted at the default file's size: the variants and gltfpack write less.
# The side-by-side keeps the classic outputs and png-view's PNG picture, at
# most as large as level_tex.pnm, together.
classic_outputs=$((classic + glb > 0 ? 1 : 0))
need_kib=$((300 * 1024))
for s in "${sizes[@]}"; do
  classic_set=$((s * s * (12288 + 2600)))
  at_once=($(((classic_outputs + rerun * classic) * classic_set)))
  [ "$any_glb" -eq 1 ] && at_once+=($(((glb_meshopt + 1 + rerun) * s * s * 1250)))
  [ "$user_path" -eq 1 ] && [ "$s" -le 256 ] && at_once+=($((classic_set + s * s * 12400)))
  for b in "${at_once[@]}"; do
    k=$(((b + 8 * 1024 * 1024) / 1024))
    [ "$k" -gt "$need_kib" ] && need_kib=$k
  done
done
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "$work has $((free_kib / 1024)) MiB free, the benchmark needs $((need_kib / 1024)) MiB;" \
       "use --skip-largest, --no-rerun, --programs with the GLBs only or --work on a larger disk" >&2
  exit 1
fi

# ---------------------------------------------------------------- helpers

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
mib_of_kib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
# ratio_of <a> <b>: the ratio, or "-" where either was not measured
ratio_of() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else ratio "$1" "$2"; fi; }

# Hidden files too: a converter that writes through temporary files may
# leave one behind if it fails.
clear_out() { find "$out" -mindepth 1 -delete; }

# Runs one program under /usr/bin/time in $out and appends its figures to
# the log; the wall time is taken around it with microsecond resolution.
# measure <cells> <mode> <program> <run> <command...>
measure() {
  local cells=$1 mode=$2 program=$3 run=$4
  shift 4
  local times="$work/time.txt" start end
  start=$EPOCHREALTIME
  if ! (cd "$out" && /usr/bin/time -f "%U %S %M" -o "$times" "$@" >/dev/null); then
    echo "$program failed in run $run of $cells cells:" >&2
    cat "$times" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  local user sys rss
  read -r user sys rss <"$times"
  echo "$cells,$mode,$program,$run,$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'),$user,$sys,$rss" >>"$log"
}

column_of() {  # column_of <cells> <mode> <program> <field number>
  awk -F, -v c="$1" -v m="$2" -v p="$3" -v f="$4" '$1 == c && $2 == m && $3 == p && $4 > 0 { print $f }' "$log"
}

rss_of() {  # rss_of <cells> <program>: peak resident memory of every measured run, KiB
  local mode
  for mode in "${modes[@]}"; do column_of "$1" "$mode" "$2" 8; done
}

# medians_of <cells> <mode> <program>: the program's medians over its
# measured runs of wall, user and system time (seconds) and of peak
# resident memory (MiB), on one line, for `read`
medians_of() {
  local field
  for field in 5 6 7; do printf '%s ' "$(median $(column_of "$1" "$2" "$3" "$field"))"; done
  mib_of_kib "$(median $(column_of "$1" "$2" "$3" 8))"
  echo
}

# program_command <program>: sets $command_line to its command line, with $args,
# $file_sizes, $header_length, $glb_size and $quantize_size set
program_command() {
  case "$1" in
    vomesh) command_line=("$vomesh" "${args[@]}") ;;
    floor_1m) command_line=("$write_floor" --block $((1 << 20)) . "${file_sizes[@]}") ;;
    floor_header) command_line=("$write_floor" --lead "$header_length" . "${file_sizes[@]}") ;;
    # vomesh --glb writes its file in 256 KiB pieces from the first byte,
    # header and JSON chunk included: no separate first write to copy.
    glb) command_line=("$vomesh" --glb level.glb "${args[@]}") ;;
    glb_floor) command_line=("$write_floor" --block $((1 << 20)) . "$glb_size") ;;
    glb_quantize) command_line=("$vomesh" --glb level.glb --quantize "${args[@]}") ;;
    glb_quantize_floor) command_line=("$write_floor" --block $((1 << 20)) . "$quantize_size") ;;
    glb_meshopt) command_line=("$vomesh" --glb level.glb --meshopt "${args[@]}") ;;
    # gltfpack with its default quantization and its stronger compression,
    # on the file vomesh --glb writes: the way to a compressed level
    # without --meshopt.
    gltfpack) command_line=(gltfpack -cc -i "$peer_input" -o level.glb) ;;
    # vomesh --terrain writes seven files into the folder; its floor writes
    # as many bytes to as many new files.
    terrain) command_line=("$vomesh" --terrain . "${args[@]}") ;;
    terrain_floor) command_line=("$write_floor" --block $((1 << 20)) . "${terrain_sizes[@]}") ;;
  esac
}

# run_program <cells> <mode> <program> <run>
run_program() {
  program_command "$3"
  measure "$@" "${command_line[@]}"
}

# prepare_rerun <program>: leaves in the empty $out the outputs of one
# complete, unmeasured run of the program, written to disk, as a user who
# converts the same level again finds them.
prepare_rerun() {
  program_command "$1"
  if ! (cd "$out" && "${command_line[@]}" >/dev/null); then
    echo "$1 failed in the run before a rerun" >&2
    exit 1
  fi
  sync -f "$out"
}

# ---------------------------------------------------------------- runs

modes=("in a row")
[ "$pause" -gt 0 ] && modes+=("after a pause")
[ "$rerun" -eq 1 ] && modes+=("rerun")
timed=()
[ "$classic" -eq 1 ] && timed+=(vomesh floor_1m floor_header)
[ "$glb" -eq 1 ] && timed+=(glb glb_floor)
[ "$glb_quantize" -eq 1 ] && timed+=(glb_quantize glb_quantize_floor)
[ "$glb_meshopt" -eq 1 ] && timed+=(glb_meshopt gltfpack)
[ "$terrain" -eq 1 ] && timed+=(terrain terrain_floor)

# The name each program has in the tables.
declare -A title=(
  [vomesh]="vomesh" [floor_1m]="floor" [floor_header]="floor after header"
  [glb]="vomesh --glb" [glb_floor]="its floor"
  [glb_quantize]="vomesh --glb --quantize" [glb_quantize_floor]="its floor"
  [glb_meshopt]="vomesh --glb --meshopt" [gltfpack]="gltfpack -cc"
  [terrain]="vomesh --terrain" [terrain_floor]="its floor"
)

echo "vomesh benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory," \
     "kernel $(uname -r), file system $(df -PT "$work" | awk 'NR == 2 { print $2 }') at $work"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs: one warm-up, then $runs per program and mode; pause: $pause s;" \
     "rerun mode: $([ "$rerun" -eq 1 ] && echo on || echo off); vomesh: $vomesh"
echo "programs: ${timed[*]}; side-by-side with png-view:" \
     "$([ "$user_path" -eq 1 ] && echo "${user_sizes[*]}" || echo off)"
if [ "$glb_meshopt" -eq 1 ]; then
  echo "gltfpack: $(gltfpack -v 2>&1 | head -n 1) (Debian package $(dpkg-query -W -f='${Version}' gltfpack 2>/dev/null || echo "not known"))," \
       "run as: gltfpack -cc -i <the file of vomesh --glb> -o level.glb"
fi
echo

declare -A bytes_written unavoidable glb_bytes quantize_bytes meshopt_bytes gltfpack_bytes terrain_bytes
peer_input="$work/gltfpack_input.glb"
trap 'rm -f "$peer_input"' EXIT
for s in "${sizes[@]}"; do
  cells=$((s * s))
  level="$work/level_$s"
  mkdir -p "$level"
  [ -f "$level/level.hmp" ] || "$make_level" "$s" "$s" 1 "$level" >/dev/null
  args=("$level/level.hmp" "$level/level.bank" "$level/level.texmap")

  # The buffers the design needs: height image, vertex array, expanded
  # textures, cell grid, tile table. The picture is not among them: it is
  # painted piece by piece into a small buffer on its way to the file. Only
  # the textures that cells show are expanded; make_level's cells show
  # every texture of its bank.
  textures=$(($(stat -c %s "$level/level.bank") / 2096))
  tiles=$(od -An -tu2 -j24 -N2 "$level/level.hmp" | tr -d ' ')
  picture=$((12288 * cells))  # level_tex.pnm's pixel bytes
  unavoidable[$s]=$((16 * cells + 320 * cells + 12288 * textures + 2 * cells + 30 * tiles))

  # Warm-up of each; it also gives the sizes that the floors write and
  # that the tables compare. The classic run takes place with --programs
  # glb too: the GLB's size is compared with its outputs'. vomesh --glb
  # runs with glb-meshopt too: its file is gltfpack's input, kept outside
  # the outputs' folder until the level is done.
  if [ "$classic_outputs" -eq 1 ]; then
    clear_out
    measure "$cells" warm-up vomesh 0 "$vomesh" "${args[@]}"
    file_sizes=()
    for f in level_tex.pnm heightmap.obj heightmap.obj.mtl; do file_sizes+=("$(stat -c %s "$out/$f")"); done
    bytes_written[$s]=$((file_sizes[0] + file_sizes[1] + file_sizes[2]))
    header_length=$((file_sizes[0] - picture))  # level_tex.pnm: the header, then the pixels
  fi
  if [ $((glb + glb_meshopt)) -gt 0 ]; then
    clear_out
    run_program "$cells" warm-up glb 0
    glb_size=$(stat -c %s "$out/level.glb")
    glb_bytes[$s]=$glb_size
    [ "$glb_meshopt" -eq 1 ] && mv "$out/level.glb" "$peer_input"
  fi
  if [ "$terrain" -eq 1 ]; then
    clear_out
    run_program "$cells" warm-up terrain 0
    terrain_sizes=($(stat -c %s "$out"/level.*))
    terrain_bytes[$s]=$(printf '%s\n' "${terrain_sizes[@]}" | awk '{ n += $1 } END { printf "%d", n }')
  fi
  for program in glb_quantize glb_meshopt gltfpack; do
    [[ " ${timed[*]} " == *" $program "* ]] || continue
    clear_out
    run_program "$cells" warm-up "$program" 0
    size=$(stat -c %s "$out/level.glb")
    case $program in
      glb_quantize) quantize_size=$size; quantize_bytes[$s]=$size ;;
      glb_meshopt) meshopt_bytes[$s]=$size ;;
      gltfpack) gltfpack_bytes[$s]=$size ;;
    esac
  done
  for program in "${timed[@]}"; do
    case $program in vomesh | glb | glb_quantize | glb_meshopt | gltfpack | terrain) continue ;; esac
    clear_out
    run_program "$cells" warm-up "$program" 0
  done

  for mode in "${modes[@]}"; do
    echo "$s x $s cells, $mode (load average $(cut -d' ' -f1-3 /proc/loadavg)) ..." >&2
    for ((run = 1; run <= runs; run++)); do
      # Each run starts with another program, so that none always follows
      # the same one: what ran before changes how fast memory comes back.
      k=$(((run - 1) % ${#timed[@]}))
      order=("${timed[@]:k}" "${timed[@]:0:k}")
      # vomesh --glb --meshopt and gltfpack take turns at going first.
      if [ $((run % 2)) -eq 0 ]; then
        for i in "${!order[@]}"; do
          case ${order[i]} in glb_meshopt) order[i]=gltfpack ;; gltfpack) order[i]=glb_meshopt ;; esac
        done
      fi
      for program in "${order[@]}"; do
        clear_out
        case $mode in
          "after a pause")
            sync -f "$out"
            sleep "$pause"
            ;;
          rerun) prepare_rerun "$program" ;;
        esac
        run_program "$cells" "$mode" "$program" "$run"
      done
    done
  done
  clear_out
  rm -f "$peer_input"
done

# ---------------------------------------------------------------- side by side

# Once per level, after every timed run: the way to a level that 3D tools
# show without the GLB, vomesh's three outputs and then png-view's PNG
# picture and material file beside them, against vomesh --glb alone. Each
# step is timed on its own; what stays on the disk is what the user keeps.
declare -A path_bytes path_glb_bytes
files_bytes() { find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%d", n }'; }
for s in "${user_sizes[@]}"; do
  cells=$((s * s))
  level="$work/level_$s"
  args=("$level/level.hmp" "$level/level.bank" "$level/level.texmap")
  echo "$s x $s cells, side by side (load average $(cut -d' ' -f1-3 /proc/loadavg)) ..." >&2
  clear_out
  measure "$cells" "user path" classic 1 "$vomesh" "${args[@]}"
  measure "$cells" "user path" png_view 1 bash "$png_view" "$out"
  path_bytes[$s]=$(files_bytes "$out")
  clear_out
  sync -f "$out"
  measure "$cells" "user path" glb 1 "$vomesh" --glb level.glb "${args[@]}"
  path_glb_bytes[$s]=$(files_bytes "$out")
  clear_out
done

# ---------------------------------------------------------------- large bank

# A 2 x 2 level over a bank of 65,536 textures: make_level's 2 x 2 level of
# 4 textures, its bank repeated 16,384 times (137 MB), and its map moved to
# copies of the same 4 textures far apart in the bank (near its end, and
# 48,000, 28,000 and 8,000 records in). The outputs are those of the level
# over its own 4-texture bank, which the warm-ups check byte for byte.
bank_programs=()
if [ "$bank_case" -eq 1 ]; then
  [ "$classic" -eq 1 ] && bank_programs+=(vomesh)
  [ "$glb" -eq 1 ] && bank_programs+=(glb)
  bank_dir="$work/level_bank"
  if [ ! -f "$bank_dir/big/level.texmap" ]; then
    rm -rf "$bank_dir"
    mkdir -p "$bank_dir/big"
    "$make_level" --textures 4 2 2 1 "$bank_dir/small" >/dev/null
    cp "$bank_dir/small/level.hmp" "$bank_dir/small/level.bank" "$bank_dir/big/"
    for _ in $(seq 14); do
      cat "$bank_dir/big/level.bank" "$bank_dir/big/level.bank" >"$bank_dir/big/bank.tmp"
      mv "$bank_dir/big/bank.tmp" "$bank_dir/big/level.bank"
    done
    le32() {  # a LongInt's four bytes, low first
      local v=$(($1 & 0xffffffff))
      printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))"
    }
    entries=($(od -An -td4 -v "$bank_dir/small/level.texmap"))
    far=(16383 12000 7000 2000)  # the copies of texture t lie at t + 4 k
    { for e in 0 1 2 3; do le32 $((entries[e] + 4 * far[e])); done; le32 "${entries[4]}"; } >"$bank_dir/big/level.texmap"
  fi
  bank_bytes=$(stat -c %s "$bank_dir/big/level.bank")
  for program in "${bank_programs[@]}"; do
    echo "2 x 2 cells over $((bank_bytes / 2096)) textures, $program (load average $(cut -d' ' -f1-3 /proc/loadavg)) ..." >&2
    for set in small big; do
      args=("$bank_dir/$set/level.hmp" "$bank_dir/$set/level.bank" "$bank_dir/$set/level.texmap")
      clear_out
      run_program bank warm-up "$program" 0
      rm -rf "$work/out_$set"
      cp -r "$out" "$work/out_$set"
    done
    if ! diff -r "$work/out_small" "$work/out_big" >/dev/null; then
      echo "$program: the outputs over the large bank differ from those over the level's own bank" >&2
      exit 1
    fi
    rm -rf "$work/out_small" "$work/out_big"
    for ((run = 1; run <= runs; run++)); do
      clear_out
      run_program bank "in a row" "$program" "$run"
    done
  done
  clear_out
fi

# ---------------------------------------------------------------- report

if [ "$classic" -eq 1 ]; then
  echo "Time: medians in seconds. Both floors write the same bytes in 1 MiB blocks, from the"
  echo "start of each file or after a first write as long as the picture's header; a ratio"
  echo "is vomesh wall / that floor's wall. In the rerun mode each program finds the outputs"
  echo "of its own previous run, on disk, under the names it writes."
  echo
  echo "| cells | mode | bytes written | vomesh wall | user | sys | floor wall | sys | floor after header wall | sys | ratio | ratio after header |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for s in "${sizes[@]}"; do
    cells=$((s * s))
    for mode in "${modes[@]}"; do
      read -r vw vu vs _ <<<"$(medians_of "$cells" "$mode" vomesh)"
      read -r aw _ as _ <<<"$(medians_of "$cells" "$mode" floor_1m)"
      read -r bw _ bs _ <<<"$(medians_of "$cells" "$mode" floor_header)"
      echo "| $s x $s | $mode | ${bytes_written[$s]} | $vw | $vu | $vs | $aw | $as | $bw | $bs |" \
           "$(ratio "$vw" "$aw") | $(ratio "$vw" "$bw") |"
    done
  done
  echo
  echo "Memory: peak resident memory of vomesh (median over all measured runs) next to the"
  echo "buffers the design needs: height image, vertex array, expanded textures, cell grid,"
  echo "tile table. The picture is not kept in memory, only painted piece by piece on its"
  echo "way to the file. MiB."
  echo
  echo "| cells | peak RSS | unavoidable | RSS / unavoidable |"
  echo "|---|---:|---:|---:|"
  for s in "${sizes[@]}"; do
    cells=$((s * s))
    rss_kib=$(median $(rss_of "$cells" vomesh))
    rss=$(awk -v k="$rss_kib" 'BEGIN { printf "%.0f", k * 1024 }')
    echo "| $s x $s | $(mib "$rss") | $(mib "${unavoidable[$s]}") | $(ratio "$rss" "${unavoidable[$s]}") |"
  done
  echo
fi

if [ "$any_glb" -eq 1 ]; then
  echo "GLB time: medians in seconds and peak resident memory in MiB (median) of each GLB"
  echo "that vomesh writes, against the program it is compared with: vomesh --glb and"
  echo "vomesh --glb --quantize against the floor that writes as many bytes as each one's"
  echo "file to one new file in 1 MiB blocks; vomesh --glb --meshopt against gltfpack -cc"
  echo "compressing the file of vomesh --glb. The ratio is wall / the other's wall. In the"
  echo "rerun mode each program finds its own previous output on disk."
  echo
  echo "| cells | mode | program | bytes | wall | user | sys | peak RSS | against | its wall | its sys | ratio |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|"
  for s in "${sizes[@]}"; do
    cells=$((s * s))
    for mode in "${modes[@]}"; do
      for pair in "glb glb_floor" "glb_quantize glb_quantize_floor" "glb_meshopt gltfpack" "gltfpack -"; do
        read -r program other <<<"$pair"
        [[ " ${timed[*]} " == *" $program "* ]] || continue
        case $program in
          glb) bytes=${glb_bytes[$s]} ;;
          glb_quantize) bytes=${quantize_bytes[$s]} ;;
          glb_meshopt) bytes=${meshopt_bytes[$s]} ;;
          gltfpack) bytes=${gltfpack_bytes[$s]} ;;
        esac
        read -r w u y r <<<"$(medians_of "$cells" "$mode" "$program")"
        if [ "$other" = - ]; then
          ow=- os=- against=- q=-
        else
          read -r ow _ os _ <<<"$(medians_of "$cells" "$mode" "$other")"
          against=${title[$other]}
          q=$(ratio "$w" "$ow")
        fi
        echo "| $s x $s | $mode | ${title[$program]} | $bytes | $w | $u | $y | $r | $against | $ow | $os | $q |"
      done
    done
  done
  echo
  echo "GLB sizes, bytes, against each other and against the classic outputs (level_tex.pnm,"
  echo "heightmap.obj, heightmap.obj.mtl) of the same level; gltfpack -cc compresses the file"
  echo "of vomesh --glb (\"-\": not measured in this run)."
  echo
  echo "| cells | classic outputs | --glb | --glb --quantize | --glb --meshopt | gltfpack -cc | --glb / classic | --glb per cell | --quantize / --glb | --meshopt / --glb | --meshopt / gltfpack |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for s in "${sizes[@]}"; do
    c=${bytes_written[$s]:--} d=${glb_bytes[$s]:--} qb=${quantize_bytes[$s]:--}
    m=${meshopt_bytes[$s]:--} g=${gltfpack_bytes[$s]:--}
    per_cell=-
    [ "$d" != - ] && per_cell=$(awk -v b="$d" -v c="$((s * s))" 'BEGIN { printf "%.0f", b / c }')
    echo "| $s x $s | $c | $d | $qb | $m | $g | $(ratio_of "$d" "$c") | $per_cell |" \
         "$(ratio_of "$qb" "$d") | $(ratio_of "$m" "$d") | $(ratio_of "$m" "$g") |"
  done
  echo
  echo "GLB memory: peak resident memory over all measured runs, MiB."
  echo
  echo "| cells | program | median | largest |"
  echo "|---|---|---:|---:|"
  for s in "${sizes[@]}"; do
    cells=$((s * s))
    for program in glb glb_quantize glb_meshopt gltfpack; do
      [[ " ${timed[*]} " == *" $program "* ]] || continue
      rss_kib=$(rss_of "$cells" "$program")
      echo "| $s x $s | ${title[$program]} | $(mib_of_kib "$(median $rss_kib)") |" \
           "$(mib_of_kib "$(printf '%s\n' $rss_kib | sort -g | tail -n 1)") |"
    done
  done
  echo
fi

if [ "$terrain" -eq 1 ]; then
  echo "Terrain time: medians in seconds and peak resident memory in MiB (median) of"
  echo "vomesh --terrain (the .r16, the Unity copy, the height, cell, colour and Unreal"
  echo "PNGs and the .terrain.json) against the floor that writes as many bytes to as many"
  echo "new files in 1 MiB blocks, side by side in the same runs."
  echo
  echo "| cells | mode | bytes | vomesh --terrain wall | user | sys | peak RSS | floor wall | its sys | ratio |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  for s in "${sizes[@]}"; do
    cells=$((s * s))
    for mode in "${modes[@]}"; do
      read -r w u y r <<<"$(medians_of "$cells" "$mode" terrain)"
      read -r ow _ os _ <<<"$(medians_of "$cells" "$mode" terrain_floor)"
      echo "| $s x $s | $mode | ${terrain_bytes[$s]} | $w | $u | $y | $r | $ow | $os | $(ratio "$w" "$ow") |"
    done
  done
  echo
fi

# ---------------------------------------------------------------- targets

# target_row <target> <cells side> <mode> <measured> <shown> <limit> <le|lt>:
# one row of the targets' table; the target holds when measured <= limit
# (le) or measured < limit (lt). The targets are set at 256 x 256 and
# 418 x 418 cells: at other sizes the verdict is bracketed.
target_row() {
  local met
  met=$(awk -v m="$4" -v l="$6" -v op="$7" 'BEGIN {
    if (m == "-" || m == "") print "not measured"
    else if (op == "le" ? m + 0 <= l + 0 : m + 0 < l + 0) print "yes"
    else print "no" }')
  if [ "$met" != "not measured" ] && [ "$2" -ne 256 ] && [ "$2" -ne 418 ]; then met="($met)"; fi
  echo "| $1 | $2 x $2 | $3 | $5 | $met |"
}

# wall_target <target> <program> <other> <limit>: one row per level and mode
wall_target() {
  local s mode q
  for s in "${sizes[@]}"; do
    for mode in "${modes[@]}"; do
      q=$(ratio3 "$(median $(column_of "$((s * s))" "$mode" "$2" 5))" "$(median $(column_of "$((s * s))" "$mode" "$3" 5))")
      target_row "$1" "$s" "$mode" "$q" "$q" "$4" le
    done
  done
}

# rss_target <program>: its largest peak over all measured runs under 150 MB
rss_target() {
  local s largest
  for s in "${sizes[@]}"; do
    largest=$(rss_of "$((s * s))" "$1" | sort -g | tail -n 1)
    largest=$((largest * 1024))
    target_row "${title[$1]}: peak resident memory under 150 MB" "$s" "all" "$largest" \
               "$(awk -v b="$largest" 'BEGIN { printf "%.1f MB", b / 1e6 }')" 150000000 lt
  done
}

echo "Targets, each at 256 x 256 and 418 x 418 cells (a bracketed verdict is at another"
echo "size, for reference); time ratios are of medians per mode, peak memory the largest"
echo "over all measured runs."
echo
echo "| target | cells | mode | measured | met |"
echo "|---|---|---|---:|---|"
if [ "$classic" -eq 1 ]; then
  wall_target "vomesh: wall at most 1.3 x the floor" vomesh floor_1m 1.3
  wall_target "vomesh: wall at most 1.3 x the floor after header" vomesh floor_header 1.3
  for s in "${sizes[@]}"; do
    rss_kib=$(median $(rss_of "$((s * s))" vomesh))
    q=$(ratio3 "$(awk -v k="$rss_kib" 'BEGIN { printf "%.0f", k * 1024 }')" "${unavoidable[$s]}")
    target_row "vomesh: peak resident memory (median) at most 1.1 x the unavoidable buffers" "$s" all "$q" "$q" 1.1 le
  done
fi
if [ "$glb" -eq 1 ]; then
  wall_target "vomesh --glb: wall at most 1.5 x its floor" glb glb_floor 1.5
  rss_target glb
fi
if [ "$glb_quantize" -eq 1 ]; then
  wall_target "vomesh --glb --quantize: wall at most 1.5 x its floor" glb_quantize glb_quantize_floor 1.5
  rss_target glb_quantize
fi
if [ "$terrain" -eq 1 ]; then
  wall_target "vomesh --terrain: wall at most 1.3 x its floor" terrain terrain_floor 1.3
  rss_target terrain
fi
if [ "$glb_meshopt" -eq 1 ]; then
  for s in "${sizes[@]}"; do
    q=$(ratio3 "${meshopt_bytes[$s]}" "${glb_bytes[$s]}")
    target_row "vomesh --glb --meshopt: size at most 0.2 x vomesh --glb's" "$s" - "$q" "$q" 0.2 le
  done
  for s in "${sizes[@]}"; do
    q=$(ratio3 "${meshopt_bytes[$s]}" "${gltfpack_bytes[$s]}")
    target_row "vomesh --glb --meshopt: size at most 1.1 x gltfpack -cc's" "$s" - "$q" "$q" 1.1 le
  done
  wall_target "vomesh --glb --meshopt: wall at most 0.05 x gltfpack -cc's" glb_meshopt gltfpack 0.05
  rss_target glb_meshopt
  # The compressed views are streamed as the default file's views are: the
  # run holds a bounded part of them, not the whole compressed mesh.
  if [ "$glb" -eq 1 ]; then
    for s in "${sizes[@]}"; do
      m=$(rss_of "$((s * s))" glb_meshopt | sort -g | tail -n 1)
      g=$(rss_of "$((s * s))" glb | sort -g | tail -n 1)
      q=$(ratio3 "$m" "$g")
      target_row "vomesh --glb --meshopt: peak resident memory at most 1.25 x vomesh --glb's" "$s" all "$q" "$q" 1.25 le
    done
  fi
fi
echo

if [ "$user_path" -eq 1 ]; then
  echo "Side by side, one run each: the classic run, then tools/png-view.sh on its outputs,"
  echo "against one vomesh --glb run. Wall time in seconds; peak resident memory in MiB (for"
  echo "png-view, the largest of its processes: pamflip and pnmtopng run at once in a pipe);"
  echo "bytes of the files left on the disk (classic outputs and png-view's PNG picture and"
  echo "material file; the GLB)."
  echo
  echo "| cells | classic wall | RSS | png-view wall | RSS | path wall | path bytes | --glb wall | RSS | GLB bytes | wall path / --glb | bytes path / GLB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for s in "${user_sizes[@]}"; do
    cells=$((s * s))
    cw=$(column_of "$cells" "user path" classic 5)
    pw=$(column_of "$cells" "user path" png_view 5)
    gw=$(column_of "$cells" "user path" glb 5)
    tw=$(awk -v a="$cw" -v b="$pw" 'BEGIN { printf "%.3f", a + b }')
    cr=$(mib_of_kib "$(column_of "$cells" "user path" classic 8)")
    pr=$(mib_of_kib "$(column_of "$cells" "user path" png_view 8)")
    gr=$(mib_of_kib "$(column_of "$cells" "user path" glb 8)")
    echo "| $s x $s | $cw | $cr | $pw | $pr | $tw | ${path_bytes[$s]} |" \
         "$gw | $gr | ${path_glb_bytes[$s]} | $(ratio "$tw" "$gw") | $(ratio "${path_bytes[$s]}" "${path_glb_bytes[$s]}") |"
  done
  [ "${#user_sizes[@]}" -lt "${#sizes[@]}" ] && echo "(levels above 256 x 256 cells are left out of the side-by-side)"
  echo
fi
if [ "${#bank_programs[@]}" -gt 0 ]; then
  echo "A 2 x 2 level over a bank of $((bank_bytes / 2096)) textures ($bank_bytes bytes), in a row: wall time in"
  echo "seconds and peak resident memory in MiB, median and largest over the measured runs."
  echo
  echo "| program | wall | largest | peak RSS | largest |"
  echo "|---|---:|---:|---:|---:|"
  for program in "${bank_programs[@]}"; do
    walls=$(column_of bank "in a row" "$program" 5)
    rss_kib=$(column_of bank "in a row" "$program" 8)
    name=vomesh
    [ "$program" = glb ] && name="vomesh --glb"
    echo "| $name | $(median $walls) | $(printf '%s\n' $walls | sort -g | tail -n 1) |" \
         "$(mib_of_kib "$(median $rss_kib)") | $(mib_of_kib "$(printf '%s\n' $rss_kib | sort -g | tail -n 1)") |"
  done
  echo
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "every run: $log"

if [ "$micro" -eq 1 ]; then
  echo
  echo "Micro-benchmarks"
  "$micro_bench"
fi
exit
}
