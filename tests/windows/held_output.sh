#!/usr/bin/env bash
# An output held open by another process with share mode 0 (hold_file.exe)
# can be neither written nor renamed over. vomesh.exe finds it before the
# first byte: exit 217 with "cannot create" for that name, every output as it
# was, and nothing hidden left beside them. Each of the three outputs is
# held in turn; the run's folder holds an earlier run's outputs.
source "$(dirname "$0")/lib.sh"

sample=$VOMESH_SOURCE_DIR/examples/sample
outputs=(level_tex.pnm heightmap.obj heightmap.obj.mtl)
for held in "${outputs[@]}"; do
  dir="$work/held-$held"
  mkdir -p "$dir"
  for name in "${outputs[@]}"; do echo "earlier $name" > "$dir/$name"; done
  before=$(cd "$dir" && sha256sum "${outputs[@]}")

  # The holder reads its standard input from a FIFO that this script keeps
  # open: closing it ends the holder.
  mkfifo "$dir/.hold-input"
  (cd "$dir" && exec "$WINE" "$HOLD_FILE_EXE" "$held" < .hold-input > .hold-output) &
  holder=$!
  exec 9> "$dir/.hold-input"
  for _ in $(seq 100); do
    grep -q held "$dir/.hold-output" 2>/dev/null && break
    sleep 0.1
  done
  Expect "$held: the holder holds it" "held" "$(tr -d '\r' < "$dir/.hold-output")"

  RunWindows "$dir" "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap"
  exec 9>&-
  wait "$holder" || true

  Expect "$held: exit status" 217 "$(cat "$dir/status")"
  Expect "$held: standard error" "vomesh: cannot create '$held'" "$(cut -d: -f1-2 "$dir/stderr")"
  Expect "$held: outputs as they were" "$before" "$(cd "$dir" && sha256sum "${outputs[@]}")"
  Expect "$held: nothing hidden left" "" "$(cd "$dir" && ls -A | grep -e '\.vomesh-' || true)"
  echo "$held held: $(cat "$dir/status"), $(cat "$dir/stderr")"
done
Finish
