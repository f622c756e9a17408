#!/usr/bin/env bash
# Runs the X11 benchmarks against a build tree: bench/x11/run.sh [BUILD_DIR] [latency|sustained|idle|--full]...
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift
export TOMERIN_DRIVER=$build/tests/e2e/x11/tomerin_x11_driver
export TOMERIN_INJECT=$build/tests/e2e/x11/tomerin_x11_inject
export TOMERIN_TEXT_TARGET=$top/tests/e2e/x11/text_target.tcl
[ -x "$build/bench/x11/tomerin_x11_driver" ] && export TOMERIN_DRIVER=$build/bench/x11/tomerin_x11_driver
[ -x "$build/bench/x11/tomerin_x11_inject" ] && export TOMERIN_INJECT=$build/bench/x11/tomerin_x11_inject
for program in "$TOMERIN_DRIVER" "$TOMERIN_INJECT"; do
  [ -x "$program" ] || { echo "missing $program: build the tree first" >&2; exit 1; }
done
exec python3 "$top/bench/x11/x11_bench.py" "$@"
