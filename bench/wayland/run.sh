#!/usr/bin/env bash
# Runs the Wayland benchmarks against a build tree (a headless GNOME Shell of their own):
#   bench/wayland/run.sh [BUILD_DIR] [latency] [sustained] [--clients gtk3,gtk4] [--keys N] [--rates 10,30,100]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ $# -gt 0 ] && shift
export TOMERIN_IBUS_DRIVER=$build/tests/e2e/ibus/tomerin_ibus_driver
export TOMERIN_IBUS_COMPONENT_DIR=$build/share/ibus/component
[ -x "$TOMERIN_IBUS_DRIVER" ] || { echo "missing $TOMERIN_IBUS_DRIVER: build the tree first" >&2; exit 1; }
# Debian's interpreter: the gi bindings are its package. Nothing written into the source tree.
export PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 "$top/bench/wayland/wayland_bench.py" "$@"
