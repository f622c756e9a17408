#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" run test
build="$top/build"
cmake -S "$top" -B "$build" -DTOMERIN_BUILD_TESTS=ON -DTOMERIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
bash "$top/tools/windows/test.sh"
