#!/usr/bin/env bash
# Ctrl+C in the middle of a run: Wine turns SIGINT into the console's
# CTRL_C_EVENT, as a Windows console does for Ctrl+C. The control handler
# must remove the staged temporaries, and every output name must keep what
# it held before the run.
source "$(dirname "$0")/lib.sh"

# A level whose picture (about 200 MB) takes long enough to write that the
# interrupt lands in the middle of it.
"$MAKE_LEVEL" 150 150 4 "$work/level" >/dev/null
mkdir -p "$work/run"
for output in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  echo "before: $output" > "$work/run/$output"
done

(cd "$work/run" && exec "$WINE" "$VOMESH_EXE" ../level/level.hmp ../level/level.bank ../level/level.texmap \
  > stdout 2> stderr) &
run=$!
# Waits for the first temporary, then interrupts.
for _ in $(seq 600); do
  compgen -G "$work/run/.level_tex.pnm.vomesh-*.tmp" >/dev/null && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.05
done
# Every output's temporary is made before the first byte is written.
temporaries=$(ls -A "$work/run" | grep -c '\.vomesh-.*\.tmp$' || true)
Expect "the three temporaries while the run goes on" 3 "$temporaries"
kill -INT "$run"
status=0
wait "$run" || status=$?
# The run ends with STATUS_CONTROL_C_EXIT (0xC000013A), of which the exit
# status that Wine passes on keeps the low byte.
Expect "exit status after Ctrl+C" 58 "$status"
Expect "progress before Ctrl+C" "world loaded|tile size: 150x150|" "$(tr -d '\r' < "$work/run/stdout" | tr '\n' '|')"
Expect "files after Ctrl+C" "heightmap.obj heightmap.obj.mtl level_tex.pnm stderr stdout" \
  "$(ls -A "$work/run" | tr '\n' ' ' | sed 's/ $//')"
for output in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  Expect "$output after Ctrl+C" "before: $output" "$(head -c 100 "$work/run/$output")"
done
Finish
