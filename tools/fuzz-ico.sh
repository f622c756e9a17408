#!/usr/bin/env bash
# Fuzzes the .ico decoder with libFuzzer for SECONDS (default 60).
# Usage: tools/fuzz-ico.sh [SECONDS] [BUILD_DIR]
# Builds with clang in BUILD_DIR (default build-fuzz/), starts from the hand-made fixtures and
# resources/icono.ico, keeps what it learns in BUILD_DIR/corpus and any crashing input in
# BUILD_DIR/findings. Exits non-zero when the fuzzer finds a fault, 77 when clang is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$top/build-fuzz}
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz-ico: $tool is not installed (Debian package clang)" >&2; exit 77; }
done
(cd "$top" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" --target fuzz_ico ico_seed_corpus -j "$(nproc)" >/dev/null
fuzz_build="$build/tests/fuzz"
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus" "$build/findings"
"$fuzz_build/ico_seed_corpus" "$seeds"
[ -f "$top/resources/icono.ico" ] && cp "$top/resources/icono.ico" "$seeds/"
"$fuzz_build/fuzz_ico" -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$build/findings/" "$build/corpus" "$seeds"
