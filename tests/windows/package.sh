#!/usr/bin/env bash
# The folder that `cmake --install` makes of the Windows build, as a user
# gets it zipped: vomesh.exe, make_level.exe, the README and the docs/ pages
# it links to, the licence and the libraries' notices, programs that load
# only DLLs every Windows has, and a vomesh.exe that converts the sample
# from that folder alone, as the Linux build does, classic and every GLB
# variant. With VOMESH_RELEASE_ZIP (tests/release/check.sh sets it), the
# folder is the one in that release zip instead.
source "$(dirname "$0")/lib.sh"
: "${WINDOWS_BUILD:?}"

if [ -n "${VOMESH_RELEASE_ZIP:-}" ]; then
  unzip -q "$VOMESH_RELEASE_ZIP" -d "$work/zip"
  mv "$work"/zip/* "$work/vomesh-windows"
else
  cmake --install "$WINDOWS_BUILD" --prefix "$work/vomesh-windows" --strip >/dev/null
fi
Expect "installed files" "LICENSE README.md THIRD-PARTY-NOTICES docs make_level.exe vomesh.exe" \
  "$(LC_ALL=C ls "$work/vomesh-windows" | tr '\n' ' ' | sed 's/ $//')"
for program in vomesh.exe make_level.exe; do
  # Static linking: no DLL of the compiler's run-time, zlib or libpng.
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/vomesh-windows/$program" | sed -n 's/^\tDLL Name: //p' | sort -f | tr '\n' ' ')
  extra=$(echo "$dlls" | tr ' ' '\n' | grep -v -i -x -e '' -e KERNEL32.dll -e msvcrt.dll -e SHELL32.dll || true)
  Expect "$program: DLLs beyond Windows' own" "" "$extra"
  echo "$program: $(stat -c %s "$work/vomesh-windows/$program") bytes, loads $dlls"
done

sample=$VOMESH_SOURCE_DIR/examples/sample
for variant in "classic|" "glb|--glb out.glb" "quantize|--glb out.glb --quantize" "meshopt|--glb out.glb --meshopt" \
  "linear|--glb out.glb --filter linear"; do
  name=${variant%%|*}
  read -ra options <<<"${variant#*|}"
  mkdir -p "$work/linux-$name" "$work/windows-$name"
  for dir in "$work/linux-$name" "$work/windows-$name"; do
    cp "$sample/level.hmp" "$sample/level.bank" "$sample/level.texmap" "$dir/"
  done
  RunLinux "$work/linux-$name" "${options[@]}" level.hmp level.bank level.texmap
  VOMESH_EXE=$work/vomesh-windows/vomesh.exe RunWindows "$work/windows-$name" "${options[@]}" level.hmp level.bank \
    level.texmap
  Expect "installed vomesh.exe, $name: exit status" 0 "$(cat "$work/windows-$name/status")"
  outputs=(level_tex.pnm heightmap.obj heightmap.obj.mtl)
  [ "$name" = classic ] || outputs=(out.glb)
  for output in "${outputs[@]}"; do
    ExpectSameBytes "installed vomesh.exe, $name: $output" "$work/linux-$name/$output" "$work/windows-$name/$output"
  done
done
Finish
