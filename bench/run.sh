#!/usr/bin/env bash
# End-to-end benchmark: converts generated levels of 64 x 64, 256 x 256 and
# 418 x 418 cells with vomesh and compares each run with the floor, a small
# program that writes the same numbers of bytes to new files in the same
# folder from one reused 1 MiB buffer, once from the start of each file and
# once after a first write as long as the picture's header.
# The three programs run in turn, first back to back into an empty folder
# ("in a row"), then each after a pause in which freed memory goes back to
# the host ("after a pause"), then each over the outputs of its own previous
# complete run ("rerun"). Prints medians of wall, user and system time, peak
# resident memory, bytes written, the ratios vomesh / floor, and the memory
# that the converter's design cannot avoid. See bench/README.md.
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
                   5.2 GB with the rerun mode)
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
EOF
}

sizes=(64 256 418)
runs=5
pause=20
work=build/bench/work
micro=1
rerun=1
vomesh_given=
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
if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (Debian package 'time'); run scripts/install-deps.sh as root" >&2
  exit 1
fi

# ---------------------------------------------------------------- build

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOMESH_BENCH=ON -DVOMESH_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vomesh make_level write_floor vomesh_micro >/dev/null
vomesh=$(realpath "${vomesh_given:-$build/vomesh}")
make_level=$(realpath "$build/make_level")
write_floor=$(realpath "$build/bench/write_floor")
micro_bench=$(realpath "$build/bench/vomesh_micro")

mkdir -p "$work"
work=$(realpath "$work")
out="$work/out"
mkdir -p "$out"
log="$work/runs.csv"
echo "cells,mode,program,run,wall_s,user_s,sys_s,peak_rss_kib" >"$log"

# The largest level writes about 2.6 GB at a time (outputs are removed
# between runs); ask for some room beyond that. A rerun may hold the
# previous outputs and the new ones at once (a converter that writes each
# output to a temporary file and renames it over the old one), so that
# mode needs twice as much.
need_kib=$((300 * 1024))
for s in "${sizes[@]}"; do
  k=$((((1 + rerun) * s * s * (12288 + 2600) + 8 * 1024 * 1024) / 1024))
  [ "$k" -gt "$need_kib" ] && need_kib=$k
done
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "$work has $((free_kib / 1024)) MiB free, the benchmark needs $((need_kib / 1024)) MiB;" \
       "use --skip-largest, --no-rerun or --work on a larger disk" >&2
  exit 1
fi

# ---------------------------------------------------------------- helpers

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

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

# program_command <program>: sets $command_line to its command line, with $args,
# $file_sizes and $header_length set
program_command() {
  case "$1" in
    vomesh) command_line=("$vomesh" "${args[@]}") ;;
    floor_1m) command_line=("$write_floor" --block $((1 << 20)) . "${file_sizes[@]}") ;;
    floor_header) command_line=("$write_floor" --lead "$header_length" . "${file_sizes[@]}") ;;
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

echo "vomesh benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory," \
     "kernel $(uname -r), file system $(df -PT "$work" | awk 'NR == 2 { print $2 }') at $work"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs: one warm-up, then $runs per program and mode; pause: $pause s;" \
     "rerun mode: $([ "$rerun" -eq 1 ] && echo on || echo off); vomesh: $vomesh"
echo

declare -A bytes_written unavoidable
for s in "${sizes[@]}"; do
  cells=$((s * s))
  level="$work/level_$s"
  mkdir -p "$level"
  [ -f "$level/level.hmp" ] || "$make_level" "$s" "$s" 1 "$level" >/dev/null
  args=("$level/level.hmp" "$level/level.bank" "$level/level.texmap")

  # The buffers the design needs: height image, vertex array, expanded
  # textures, cell grid, tile table. The picture is not among them: it is
  # painted piece by piece into a small buffer on its way to the file.
  textures=$(($(stat -c %s "$level/level.bank") / 2096))
  tiles=$(od -An -tu2 -j24 -N2 "$level/level.hmp" | tr -d ' ')
  picture=$((12288 * cells))  # level_tex.pnm's pixel bytes
  unavoidable[$s]=$((16 * cells + 320 * cells + 12288 * textures + 2 * cells + 30 * tiles))

  # Warm-up of each; it also gives the sizes that the floors write.
  clear_out
  measure "$cells" warm-up vomesh 0 "$vomesh" "${args[@]}"
  file_sizes=()
  for f in level_tex.pnm heightmap.obj heightmap.obj.mtl; do file_sizes+=("$(stat -c %s "$out/$f")"); done
  bytes_written[$s]=$((file_sizes[0] + file_sizes[1] + file_sizes[2]))
  header_length=$((file_sizes[0] - picture))  # level_tex.pnm: the header, then the pixels
  for program in floor_1m floor_header; do
    clear_out
    run_program "$cells" warm-up "$program" 0
  done

  for mode in "${modes[@]}"; do
    echo "$s x $s cells, $mode ..." >&2
    for ((run = 1; run <= runs; run++)); do
      # Each run starts with another program, so that none always follows
      # the same one: what ran before changes how fast memory comes back.
      case $((run % 3)) in
        1) order=(vomesh floor_1m floor_header) ;;
        2) order=(floor_1m floor_header vomesh) ;;
        0) order=(floor_header vomesh floor_1m) ;;
      esac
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
done

# ---------------------------------------------------------------- report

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
    vw=$(median $(column_of "$cells" "$mode" vomesh 5))
    vu=$(median $(column_of "$cells" "$mode" vomesh 6))
    vs=$(median $(column_of "$cells" "$mode" vomesh 7))
    aw=$(median $(column_of "$cells" "$mode" floor_1m 5))
    as=$(median $(column_of "$cells" "$mode" floor_1m 7))
    bw=$(median $(column_of "$cells" "$mode" floor_header 5))
    bs=$(median $(column_of "$cells" "$mode" floor_header 7))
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
  rss_kib=$(median $(for mode in "${modes[@]}"; do column_of "$cells" "$mode" vomesh 8; done))
  rss=$(awk -v k="$rss_kib" 'BEGIN { printf "%.0f", k * 1024 }')
  echo "| $s x $s | $(mib "$rss") | $(mib "${unavoidable[$s]}") | $(ratio "$rss" "${unavoidable[$s]}") |"
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "every run: $log"

if [ "$micro" -eq 1 ]; then
  echo
  echo "Micro-benchmarks"
  "$micro_bench"
fi
exit
}
