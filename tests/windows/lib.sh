# Helpers of the Windows cases run under Wine. Each case gets an X server of its own
# and a Wine prefix of its own, copied from the template made once by
# tests/windows/prefix.sh, and stops every process it started, by pid, on its way out.
# Sourced by a case script; needs the Windows build (tools/windows/build.sh).
set -uo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${TOMERIN_WINDOWS_BUILD:-$TOP/build-windows}
HELPERS=$BUILD/cmake/tests/windows
TEMPLATE=$BUILD/wine-template
ARTEFACTS=$BUILD/test-artefacts
SKIP=77
mkdir -p "$ARTEFACTS"

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER=$(command -v wineserver64 || true)
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver64
if [ ! -x "$WINE" ] || [ ! -x "$WINESERVER" ] || ! command -v Xvfb >/dev/null ||
    ! command -v xdotool >/dev/null; then
    echo "SKIP: needs wine64, Xvfb and xdotool (tools/deps/windows.test)"
    exit $SKIP
fi

WORK=$(mktemp -d)
STARTED_PIDS=()
XVFB_PID=
cleanup() {
    local i
    for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${STARTED_PIDS[i]}" 2>/dev/null
    done
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && "$WINESERVER" -k 2>/dev/null
    for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
        wait "${STARTED_PIDS[i]}" 2>/dev/null
    done
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1 start=$SECONDS
    shift
    until "$@" >/dev/null 2>&1; do
        [ $((SECONDS - start)) -lt "$limit" ] || return 1
        sleep 0.05
    done
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# How long a Windows program may take to start under Wine (its window shown, its
# first line written): seconds on an idle machine, many more beside the other cases
# on a loaded one. Only a program that does not start waits this long.
STARTUP_LIMIT=60

# Wine's own environment for the case: its prefix, and its temporary files (the
# server's socket folder among them) in the case's folder, gone with it.
wine_environment() {
    export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all TMPDIR=$WORK/tmp
    # No .NET, no HTML engine, and no menu entries written into the Linux desktop.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$TMPDIR"
}

start_display() {
    bash "$TOP/tests/support/start-xvfb.sh" 1600x1000x24 >"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    # As slow to start as Wine's programs when the machine is busy (seen past 10 s).
    xvfb_answered() { [ -s "$WORK/display" ] || ended "$XVFB_PID"; }
    wait_for $STARTUP_LIMIT xvfb_answered && [ -s "$WORK/display" ] ||
        fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=:$(head -n1 "$WORK/display")
}

# A fresh prefix, as the template left it. Wine never writes its system32 folder
# after making it, so that one is shared by hard links; the rest is copied.
copy_prefix() {
    local prefix=$WORK/prefix
    [ -e "$TEMPLATE/.complete" ] || fail "no Wine prefix template in $TEMPLATE (tests/windows/prefix.sh)"
    mkdir -p "$prefix"
    (cd "$TEMPLATE" && tar --exclude=./drive_c/windows/system32 --exclude=./.complete -cf - .) |
        (cd "$prefix" && tar -xf -) || fail "cannot copy the Wine prefix"
    cp -al "$TEMPLATE/drive_c/windows/system32" "$prefix/drive_c/windows/"
    wine_environment "$prefix"
}

start_session() {
    start_display
    copy_prefix
}

# Starts `$@` under Wine in the background; its pid in STARTED.
start_wine() {
    local log=$1
    shift
    "$WINE" "$@" >"$log" 2>&1 &
    STARTED=$!
    STARTED_PIDS+=("$STARTED")
}

probe() { "$WINE" "$HELPERS/window_probe.exe" "$@" 2>/dev/null; }

NOTEPAD_WINDOW=
start_notepad() {
    start_wine "$WORK/notepad.log" notepad.exe
    NOTEPAD_PID=$STARTED
    notepad_x_window_shown() { [ -n "$(xdotool search --name 'Notepad$' 2>/dev/null | head -n1)" ]; }
    wait_for $STARTUP_LIMIT probe focus && wait_for 10 notepad_x_window_shown || fail "notepad did not start"
    NOTEPAD_WINDOW=$(xdotool search --name 'Notepad$' | head -n1)
}

notepad_shows() { [ "$(probe text)" = "$1" ]; }

# Waits for notepad to show `expected`, then for a digit typed after it, and takes
# the digit back: the hook sends a key that comes while its output is pending right
# behind that output, so any late output of the keys before would show ahead of it.
expect_text() {
    local expected=$1
    wait_for 10 notepad_shows "$expected" || fail "expected \"$expected\", notepad shows \"$(probe text)\""
    xdotool key 1
    wait_for 10 notepad_shows "${expected}1" ||
        fail "expected \"$expected\" and the digit typed after it, notepad shows \"$(probe text)\""
    xdotool key BackSpace
    wait_for 10 notepad_shows "$expected" || fail "the digit was not taken back: notepad shows \"$(probe text)\""
}

# Without a window manager the X focus follows the pointer, which may rest on
# Tomerin's window; notepad gets the X focus as well as the Windows one.
focus_notepad() {
    probe clear
    probe focus
    xdotool windowfocus --sync "$NOTEPAD_WINDOW"
}

type_keys() { xdotool type --delay 20 -- "$1"; }

# The program as the zip holds it, unpacked into $WORK/unpacked/tomerin.
unpack_zip() {
    mkdir -p "$WORK/unpacked"
    unzip -q "$BUILD/tomerin-windows-x64.zip" -d "$WORK/unpacked" || fail "cannot unpack the zip"
    PROGRAM_DIR=$WORK/unpacked/tomerin
}

# A screenshot of an X window once it has stopped changing: Tk maps a window before
# it has drawn all of it. Fails after 10 s of change.
stable_screenshot() {
    local window=$1 file=$2 start=$SECONDS
    # Wine makes the X window before it maps it: it can be read once it is shown.
    until import -window "$window" "$file" 2>"$WORK/import.log"; do
        [ $((SECONDS - start)) -lt 10 ] || fail "window $window cannot be read: $(cat "$WORK/import.log")"
        sleep 0.1
    done
    while [ $((SECONDS - start)) -lt 10 ]; do
        sleep 0.1
        import -window "$window" "$WORK/next-screenshot.png" ||
            fail "window $window cannot be read any more"
        /usr/bin/compare -metric AE "$file" "$WORK/next-screenshot.png" null: 2>/dev/null && return 0
        mv "$WORK/next-screenshot.png" "$file"
    done
    fail "window $window never stopped changing"
}

# The program's main window, the one mapped if Wine has made it already; a window
# of the program that is not shown is found too, so that a program still running
# is never taken for one that has ended.
main_window() {
    { xdotool search --onlyvisible --name '^Tomerin$'; xdotool search --name '^Tomerin$'; } 2>/dev/null | head -n1
}
main_window_shown() { [ -n "$(main_window)" ]; }
main_window_mapped() { [ -n "$(xdotool search --onlyvisible --name '^Tomerin$' 2>/dev/null)" ]; }
