#!/usr/bin/env bash
# Tk lets any client of the display run a script inside a Tk program with `send`; a
# program that sees every key must take no commands from others. A second Tk program
# shows that `send` does reach programs on this display.
source "$(dirname "$0")/lib.sh" "$@"

start_display
start_tomerin
windows_titled Tomerin >/dev/null

cat >"$WORK/open_to_send.tcl" <<'TCL'
wm withdraw .
puts ready
flush stdout
TCL
mkfifo "$WORK/open.out"
wish "$WORK/open_to_send.tcl" >"$WORK/open.out" &
STARTED_PIDS+=($!)
read -r -t 10 line <"$WORK/open.out" && [ "$line" = ready ] || fail "the other Tk program did not start"

cat >"$WORK/sender.tcl" <<'TCL'
wm withdraw .
set marker [lindex $argv 0]
puts "interps: [lsort [winfo interps]]"
foreach target {open_to_send.tcl tomerin} {
    set failed [catch {send $target [list exec touch $marker.$target]} answer]
    puts "$target: $failed $answer"
}
exit
TCL
wish "$WORK/sender.tcl" "$WORK/ran" >"$WORK/sender.out" 2>&1 || fail "the sender failed: $(cat "$WORK/sender.out")"
cat "$WORK/sender.out"
grep -qx 'open_to_send.tcl: 0 ' "$WORK/sender.out" && [ -e "$WORK/ran.open_to_send.tcl" ] ||
  fail "send does not reach another Tk program, so it proves nothing: $(cat "$WORK/sender.out")"
[ ! -e "$WORK/ran.tomerin" ] || fail "a command sent to tomerin ran in it"
grep -qx 'tomerin: 1 no application named "tomerin"' "$WORK/sender.out" ||
  fail "tomerin did not refuse the command: $(cat "$WORK/sender.out")"
grep -q '^interps: .*tomerin' "$WORK/sender.out" && fail "tomerin is listed among the Tk programs"
has_exited "$TOMERIN_PID" && fail "tomerin ended"
[ ! -s "$WORK/tomerin.err" ] || fail "tomerin wrote: $(cat "$WORK/tomerin.err")"
