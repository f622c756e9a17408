#!/usr/bin/env bash
# bench/ibus/run.sh BUILD [latency] [sustained]: the IBus engine on X11 (see bench_ibus.py).
# About five minutes for both; in a D-Bus session of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD [latency] [sustained]}" && pwd)
shift
export TOMERIN_IBUS_DRIVER="$build/tests/e2e/ibus/tomerin_ibus_driver"
export TOMERIN_INJECT="$build/tests/e2e/x11/tomerin_x11_inject"
export PYTHONDONTWRITEBYTECODE=1
exec "$here/../../tests/e2e/ibus/in_private_session.sh" /usr/bin/python3 "$here/bench_ibus.py" "$@"
