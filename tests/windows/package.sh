#!/usr/bin/env bash
# The folder that `cmake --install` makes of the Windows build, as a user
# gets it zipped: vomesh.exe, make_level.exe, the README and the docs/ pages
# it links to, programs that load only DLLs every Windows has, and a
# vomesh.exe that converts the sample from that folder alone, as the Linux
# build does.
source "$(dirname "$0")/lib.sh"
: "${WINDOWS_BUILD:?}"

cmake --install "$WINDOWS_BUILD" --prefix "$work/vomesh-windows" --strip >/dev/null
Expect "installed files" "README.md docs make_level.exe vomesh.exe" "$(ls "$work/vomesh-windows" | tr '\n' ' ' | sed 's/ $//')"
for program in vomesh.exe make_level.exe; do
  # Static linking: no DLL of the compiler's run-time, zlib or libpng.
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/vomesh-windows/$program" | sed -n 's/^\tDLL Name: //p' | sort -f | tr '\n' ' ')
  extra=$(echo "$dlls" | tr ' ' '\n' | grep -v -i -x -e '' -e KERNEL32.dll -e msvcrt.dll -e SHELL32.dll || true)
  Expect "$program: DLLs beyond Windows' own" "" "$extra"
  echo "$program: $(stat -c %s "$work/vomesh-windows/$program") bytes, loads $dlls"
done

sample=$VOMESH_SOURCE_DIR/examples/sample
mkdir -p "$work/linux" "$work/windows"
cp "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap" "$work/windows/"
RunLinux "$work/linux" "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap"
VOMESH_EXE=$work/vomesh-windows/vomesh.exe RunWindows "$work/windows" level.hmp level.bank level.texmap
Expect "installed vomesh.exe: exit status" 0 "$(cat "$work/windows/status")"
for output in level_tex.pnm heightmap.obj heightmap.obj.mtl; do
  ExpectSameBytes "installed vomesh.exe: $output" "$work/linux/$output" "$work/windows/$output"
done
Finish
