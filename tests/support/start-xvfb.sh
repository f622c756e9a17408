#!/usr/bin/env bash
# The one way a test or benchmark starts an X server of its own: a display number
# the server chooses itself (never a fixed one), no TCP, and no reset when its last
# client leaves. Run it in the background: it becomes the X server, so its pid is
# the one to stop. Once clients may connect, the display number is written to
# standard output as one line; the server's messages go to standard error.
#
# Usage: start-xvfb.sh [SCREEN] [more Xvfb options]   (SCREEN: 1280x1024x24)
set -eu
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (Debian package xvfb)" >&2; exit 77; }
screen=${1:-1280x1024x24}
[ $# -gt 0 ] && shift
exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 "$screen" "$@"
