#!/usr/bin/env bash
# Builds the fuzz target (preset fuzz: clang 14, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and fuzzes the whole conversion for the
# given number of seconds, 60 by default, at the lowest CPU priority. It
# starts from the committed seeds (fuzz/seeds/, never written) and from the
# inputs that earlier runs kept in build/fuzz/corpus/. Any crash, leak,
# timeout, sanitizer report or failed check of the target ends the run with
# a non-zero status; the input that caused it is left in build/fuzz/artifacts/.
#
#   bash scripts/fuzz.sh [seconds] [more libFuzzer flags]
#
# Replay one input: build/fuzz/level_fuzzer build/fuzz/artifacts/crash-<hash>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

mkdir -p build/fuzz/corpus build/fuzz/artifacts
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# -max_len: the largest seed is about 16 KB; room to grow, not to balloon.
# -timeout: no run over a capped level comes near a second.
# Paths are absolute: a sanitizer report comes while the target is inside its
# private folder.
nice -n 19 build/fuzz/level_fuzzer "$PWD/build/fuzz/corpus" "$PWD/fuzz/seeds" \
  -max_total_time="$seconds" -max_len=32768 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$PWD/build/fuzz/artifacts/" -print_final_stats=1 "$@"
