#!/usr/bin/env bash
# The Windows program's tests alone: CTest's cases with the label windows, in the
# test build (its first case builds the Windows program). Screenshots are kept in
# build-windows/test-artefacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
cmake --preset test >/dev/null
ctest --preset windows -j "$(nproc)" "$@"
