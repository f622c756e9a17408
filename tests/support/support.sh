# Sourced by shell tests and benchmarks: an X server of their own through
# start-xvfb.sh, and the check that the tools they need are there.

TOMERIN_SUPPORT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The exit status with which CTest reports a test as skipped (SKIP_RETURN_CODE).
TOMERIN_SKIP=77

# Ends the script as skipped, naming what is missing, unless every command named
# is installed: require_tools "Xvfb (xvfb)" "openbox" ...; the part in brackets
# is the Debian package, where its name differs.
require_tools() {
  local tool command missing=()
  for tool in "$@"; do
    command=${tool%% (*}
    command -v "$command" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: not installed: ${missing[*]}" >&2
    exit "$TOMERIN_SKIP"
  fi
}

# start_xvfb FOLDER [SCREEN] [more Xvfb options]: starts an X server in the
# background and waits until it takes clients; sets XVFB_PID and exports DISPLAY.
# Its messages are kept in FOLDER/xvfb.log. Returns non-zero if it did not start.
start_xvfb() {
  local folder=$1 tries=500
  shift
  : >"$folder/display"
  bash "$TOMERIN_SUPPORT/start-xvfb.sh" "$@" >"$folder/display" 2>"$folder/xvfb.log" &
  XVFB_PID=$!
  until grep -q . "$folder/display"; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null || [ $((tries -= 1)) -le 0 ]; then
      echo "Xvfb did not start: $(cat "$folder/xvfb.log")" >&2
      kill "$XVFB_PID" 2>/dev/null
      wait "$XVFB_PID" 2>/dev/null
      return 1
    fi
    sleep 0.02
  done
  export DISPLAY=":$(head -n1 "$folder/display")"
}
