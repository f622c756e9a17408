#!/usr/bin/env bash
# One copy per display: a second start says so in one line, brings the first copy's
# window back from the task bar, leaves the first running and exits with status 0, as
# on Windows (it has done what was asked).
source "$(dirname "$0")/lib.sh" "$@"

start_display
start_tomerin
main=$(windows_titled Tomerin)
xdotool windowminimize --sync "$main"
wait_until 5 sh -c "! xdotool search --onlyvisible --name '^Tomerin\$' | grep -q ." ||
  fail "the main window could not be minimized"

status=0
(cd "$WORK" && timeout 10 "$TOMERIN") >"$WORK/second.out" 2>"$WORK/second.err" || status=$?
[ "$status" = 0 ] || fail "the second start ended with status $status: $(cat "$WORK/second.err")"
[ "$(wc -l <"$WORK/second.err")" = 1 ] || fail "the second start printed: $(cat "$WORK/second.err")"
grep -q "already running" "$WORK/second.err" || fail "the second start printed: $(cat "$WORK/second.err")"
[ "$(windows_titled Tomerin)" = "$main" ] || fail "the first copy's window did not come back"
has_exited "$TOMERIN_PID" && fail "the first copy ended"
echo "second start: $(cat "$WORK/second.err")"
