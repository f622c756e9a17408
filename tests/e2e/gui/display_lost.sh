#!/usr/bin/env bash
# The X server going away under the open window ends the program within a second
# with a message and an error status, not a crash. Which thread notices first is a
# race, so a few rounds are run.
source "$(dirname "$0")/lib.sh" "$@"

for round in 1 2 3 4 5; do
  STARTED_PIDS=()
  start_display
  xvfb_pid=${STARTED_PIDS[0]}
  : >"$WORK/tomerin.err"
  start_tomerin
  windows_titled Tomerin >/dev/null
  kill "$xvfb_pid"
  wait_until 1 has_exited "$TOMERIN_PID" || fail "still running a second after the X server ended"
  status=0
  wait "$TOMERIN_PID" || status=$?
  errors=$(cat "$WORK/tomerin.err")
  [ "$status" != 0 ] || fail "exit status 0 after losing the display"
  [ "$status" -lt 128 ] || fail "ended by signal $((status - 128)) after losing the display: $errors"
  ! grep -q "terminate called" <<<"$errors" || fail "aborted after losing the display: $errors"
  [ -n "$errors" ] || fail "no message after losing the display"
  echo "round $round: exit status $status, said: $errors"
  cleanup_round=("${STARTED_PIDS[@]}")
  for pid in "${cleanup_round[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
done
