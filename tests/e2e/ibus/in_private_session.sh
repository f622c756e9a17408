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
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run"
mkdir -p "$dir/home/.config" "$dir/home/.cache" "$dir/home/.local/share"
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u IBUS_ADDRESS \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
  XDG_CACHE_HOME="$dir/home/.cache" XDG_DATA_HOME="$dir/home/.local/share" \
  NO_AT_BRIDGE=1 GTK_A11Y=none \
  dbus-run-session -- "$@"
