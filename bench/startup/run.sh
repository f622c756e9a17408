#!/usr/bin/env bash
# Start-up of the program against a bare wish script showing the same widgets, on an
# X server of its own: time from exec to the main window being mapped, and resident
# memory once it is shown. Runs both alternately and prints medians and ratios.
#
#   bench/startup/run.sh <build folder> [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-20}
tomerin=$build/bin/tomerin
data=$build/share/tomerin
work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/../../tests/support/support.sh"
start_xvfb "$work" || exit 1
pids+=("$XVFB_PID")

# Every window mapped on the screen, stamped with the time it was reported.
: >"$work/maps"
mkfifo "$work/events"
xev -root -event substructure -event property >"$work/events" &
pids+=($!)
while IFS= read -r line; do
  case $line in
    MapNotify*) echo "$EPOCHREALTIME" >>"$work/maps" ;;
    PropertyNotify*) echo ready >"$work/ready" ;;
  esac
done <"$work/events" &
pids+=($!)
for _ in $(seq 500); do
  [ -e "$work/ready" ] && break
  xprop -root -f TOMERIN_BENCH 8s -set TOMERIN_BENCH ready
  sleep 0.02
done

measure() {
  local seen started pid mapped rss
  seen=$(wc -l <"$work/maps")
  started=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/stderr" &
  pid=$!
  for _ in $(seq 5000); do
    [ "$(wc -l <"$work/maps")" -gt "$seen" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "exited early: $(cat "$work/stderr")" >&2; exit 1; }
    sleep 0.001
  done
  mapped=$(sed -n "$((seen + 1))p" "$work/maps")
  # Memory once the window has been drawn and the program is idle.
  sleep 0.5
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v a="$started" -v b="$mapped" -v rss="$rss" 'BEGIN {printf "%.1f %d\n", (b - a) * 1000, rss}'
}

for _ in $(seq "$runs"); do
  measure "$tomerin" >>"$work/tomerin"
  measure wish "$here/same_widgets.tcl" "$data" >>"$work/wish"
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
t_ms=$(awk '{print $1}' "$work/tomerin" | median)
t_rss=$(awk '{print $2}' "$work/tomerin" | median)
w_ms=$(awk '{print $1}' "$work/wish" | median)
w_rss=$(awk '{print $2}' "$work/wish" | median)
printf '%-8s %18s %14s\n' "" "exec to mapped" "resident"
printf '%-8s %15.1f ms %11d KiB\n' tomerin "$t_ms" "$t_rss" wish "$w_ms" "$w_rss"
awk -v a="$t_ms" -v b="$w_ms" -v c="$t_rss" -v d="$w_rss" -v n="$runs" \
  'BEGIN {printf "ratio    %15.2fx %14.2fx   (medians of %d runs each; goal: at most 1.30x)\n", a / b, c / d, n}'
