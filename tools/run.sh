#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" run
cd "$top"
cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc)"
exec "$top/build-run/bin/tomerin"
