#!/usr/bin/env bash
# Makes the Wine prefix of the Windows tests (WINEPREFIX, inside the build
# folder) unless it is there, and proves that Wine runs a program in it.
# A Wine that cannot start fails here with what it said: the Windows tests
# never pass by being skipped.
set -euo pipefail
: "${WINE:?}" "${WINEPREFIX:?}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX (once per build folder)"
  if ! "$WINE" wineboot --init > "$WINEPREFIX.log" 2>&1; then
    cat "$WINEPREFIX.log" >&2
    echo "FAIL: Wine cannot make its prefix; the Windows build cannot be tested here" >&2
    exit 1
  fi
  # wineboot returns before the prefix is written out; the server writes it
  # when it ends.
  wineserver -w
fi
if ! version=$("$WINE" cmd /c ver 2>&1); then
  echo "$version" >&2
  echo "FAIL: Wine cannot run a Windows program; the Windows build cannot be tested here" >&2
  exit 1
fi
echo "Wine runs Windows programs: $(echo "$version" | tr -d '\r' | grep -v '^$' | head -1)"
