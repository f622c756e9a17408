#!/bin/bash
# Runs a command in a D-Bus session bus of its own, with HOME and the XDG folders in a
# temporary folder made before the bus starts (services it starts inherit them), so
# that nothing of the machine's session or settings is seen or touched.
set -u
if ! command -v dbus-run-session >/dev/null; then
  echo "dbus-run-session is not installed (Debian: dbus-daemon)" >&2
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/tomerin-session.XXXXXX")
# The processes of this session, by the runtime folder made for it alone.
session_pids() {
  grep -lzxF "XDG_RUNTIME_DIR=$dir/run" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
# Neither gone nor a zombie its new parent has not reaped yet.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$(echo "${stat##*) }" | cut -d' ' -f1)" != Z ]
}
# A service the bus starts as it closes never sees it go: gnome-keyring-daemon, started
# for the portal in the last moment, stayed with the output ctest reads open, and ctest
# waited for it until the test's timeout (240 s). Each one is ended by its pid.
end_session_processes() {
  local pids alive
  pids=$(session_pids)
  [ -z "$pids" ] && return
  kill -TERM $pids 2>/dev/null
  for _ in $(seq 50); do
    alive=$(for pid in $pids; do running "$pid" && echo "$pid"; done)
    [ -z "$alive" ] && return
    sleep 0.1
  done
  kill -KILL $alive 2>/dev/null
}
# The document portal that IBus's helpers start mounts $XDG_RUNTIME_DIR/doc, and leaves
# only after the bus is gone: the folder goes once it has.
cleanup() {
  end_session_processes
  for _ in $(seq 50); do
    mountpoint -q "$dir/run/doc" 2>/dev/null && fusermount -u "$dir/run/doc" 2>/dev/null
    rm -rf "$dir" 2>/dev/null && return
    sleep 0.1
  done
  echo "could not remove $dir" >&2
}
trap cleanup EXIT
mkdir -m 700 "$dir/run"
mkdir -p "$dir/home/.config" "$dir/home/.cache" "$dir/home/.local/share"
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u IBUS_ADDRESS \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
  XDG_CACHE_HOME="$dir/home/.cache" XDG_DATA_HOME="$dir/home/.local/share" \
  NO_AT_BRIDGE=1 GTK_A11Y=none \
  dbus-run-session -- "$@"
