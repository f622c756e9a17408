#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" run
build="$top/build-run"
cmake -S "$top" -B "$build" -DTOMERIN_BUILD_TESTS=OFF -DTOMERIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tomerin
exec "$build/bin/tomerin"
