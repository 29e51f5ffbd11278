#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those
# that are missing. Run as root.
set -euo pipefail

packages=(
  cmake g++ make
  # the test command checks that every C++ file follows .clang-format
  clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # programs that the consumer tests open the outputs with, and what
  # scripts/docs-pictures.sh draws the pictures of docs/ with
  netpbm imagemagick assimp-utils libtinyobjloader-dev
  # libpng for the glTF export, and meshoptimizer for its compressed
  # variant (--meshopt), which the test presets require; gltfpack is what
  # the benchmark compares the compressed file with
  libpng-dev libmeshoptimizer-dev gltfpack
  # the glTF tests read the GLB's JSON with it
  nlohmann-json3-dev
  # the locale tests build a de_DE locale from its source with localedef
  locales
  python3-matplotlib python3-numpy python3-pil
  # the browser the three.js consumer test renders the glTF export in
  chromium
  # /usr/bin/time for the benchmark, and gltfpack, which it compares
  # vomesh --glb --meshopt with
  time gltfpack
  # Debian's Blender runs the add-on's tests (tests/blender/); its undo case
  # needs a window, which xvfb-run (xvfb, xauth) gives it on a virtual display
  blender xvfb xauth
  # the newer Blenders and Godot come from Debian's newer suites, in chroots
  # that scripts/debian-chroot.sh builds with debootstrap
  debootstrap
  # strace makes the renames of a run's commit fail on purpose (the tests of
  # its rollback)
  strace
  # the Windows build: MinGW-w64's GCC 12, zlib built for it, Wine to run
  # the tests, and dpkg-dev to unpack Debian's libpng source for it
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev
  # the release (scripts/release.sh) and its checks (tests/release/check.sh):
  # zip and unzip for the Windows zip, lintian for the .deb, man-db and groff
  # to render the manual page, binutils' readelf for the static program
  zip unzip lintian man-db groff binutils
)

# Node and npm run the glTF consumer tests; a machine that has Node already
# keeps its own.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# The Windows build compiles libpng and meshoptimizer from Debian's source
# packages (scripts/fetch-windows-sources.sh): apt needs source entries for
# that. They are derived from the machine's own binary entries (the same
# URIs, suites, components and keyring, as Types: deb-src), so they follow
# whatever archive or mirror the machine uses; entries that have their
# sources already are left out.
update_needed=
deb_src=/etc/apt/sources.list.d/vomesh-deb-src.sources
derived=$(
  # deb822 files: each enabled stanza of Types deb without deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$deb_src" ] && cat "$f" && echo
  done | awk '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && types !~ /deb-src/ && tolower(enabled) != "no" && body != "")
        printf "%sTypes: deb-src\n%s", (n++ ? "\n" : ""), body
      types = ""; enabled = ""; body = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types); next }
    /^Enabled:/ { enabled = $2 }
    { body = body $0 "\n" }
    END { flush() }'
  # One-line entries: each "deb" line as a stanza of its own.
  # (either kind of file may be missing)
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk '$1 == "deb" {
      options = ""; i = 2
      if ($2 ~ /^\[/) { while ($i !~ /\]$/) { options = options " " $i; i++ }; options = options " " $i; i++ }
      uri = $i; suite = $(i + 1); components = ""
      for (j = i + 2; j <= NF; j++) components = components (j > i + 2 ? " " : "") $j
      printf "\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, components
      if (match(options, /signed-by=[^] ]+/)) print "Signed-By: " substr(options, RSTART + 10, RLENGTH - 10)
    }'
)
if [ -z "$derived" ]; then
  echo "install-deps: no binary apt entry to derive source entries from" >&2
  exit 1
fi
if [ ! -f "$deb_src" ] || [ "$(cat "$deb_src")" != "$derived" ]; then
  printf '%s\n' "$derived" > "$deb_src"
  update_needed=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$update_needed" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
