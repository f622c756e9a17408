#!/usr/bin/env bash
# The per-user installer in a fresh Wine prefix: a silent installation, the Start
# menu's shortcut starting the installed program, typing through it, and the
# uninstaller, started as "Apps" starts it, leaving the prefix's files and registry
# as they were before.   installer.sh CASE
source "$(dirname "$0")/lib.sh"
case_name=${1:?which case}
installer=$BUILD/tomerin-windows-x64-instalador.exe
[ -s "$installer" ] || fail "no installer at $installer"

user_folder() { echo "$WINEPREFIX/drive_c/users/$(id -un)"; }
shortcut() { echo "$(user_folder)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tomerin.lnk"; }
install_folder() { echo "$(user_folder)/AppData/Local/Programs/Tomerin"; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tomerin'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# A registry value as `reg query` shows it; fails when there is none.
registry_value() {
    "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | grep .
}

# The prefix's files and registry once Wine has written everything out. Left out:
# the display and network devices, which Wine registers anew as it starts.
snapshot() {
    "$WINESERVER" -w
    (cd "$WINEPREFIX" && find drive_c -printf '%y %p\n' | LC_ALL=C sort) >"$1.files"
    local hive
    for hive in user system; do
        awk -v hive="$hive" '
            /^#/ { next }
            /^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); skip = key ~ /(Control\\\\Class\\\\|\\\\Enum\\\\|Control\\\\Video|DEVICEMAP\\\\VIDEO|CurrentVersion\\\\NetworkCards)/
                    if (!skip) print hive " " key; next }
            /^$/ { next }
            { if (!skip) print hive " " key " " $0 }' "$WINEPREFIX/$hive.reg"
    done | LC_ALL=C sort >"$1.registry"
}

milliseconds() { date +%s%3N; }

install() {
    local start
    start=$(milliseconds)
    "$WINE" "$installer" /S "$@" >"$WORK/install.log" 2>&1 || fail "the installer failed: $(cat "$WORK/install.log")"
    INSTALL_MS=$(($(milliseconds) - start))
    "$WINESERVER" -w
    [ -s "$(install_folder)/tomerin.exe" ] || fail "no tomerin.exe in $(install_folder)"
}

# As "Apps" does: the uninstaller's command from the registry, here its silent one.
uninstall() {
    local command start
    command=$(registry_value "$uninstall_key" QuietUninstallString) || fail "no QuietUninstallString"
    # "C:\...\desinstalar.exe" /S _?=C:\...
    local program=${command#\"}
    program=${program%%\"*}
    local arguments=${command#\"$program\" }
    start=$(milliseconds)
    # shellcheck disable=SC2086 # the arguments hold no spaces but the folder's own
    "$WINE" "$program" /S "${arguments#/S }" >"$WORK/uninstall.log" 2>&1 ||
        fail "the uninstaller failed: $(cat "$WORK/uninstall.log")"
    # Its own file goes last, once it has ended, and the folder with it.
    wait_for 30 eval '[ ! -e "$(install_folder)" ]' || fail "the program's folder is still there"
    UNINSTALL_MS=$(($(milliseconds) - start))
    "$WINESERVER" -w
}

expect_prefix_as_before() {
    snapshot "$WORK/after"
    local differences
    differences=$(diff "$WORK/before.files" "$WORK/after.files"; diff "$WORK/before.registry" "$WORK/after.registry")
    [ -z "$differences" ] || fail "the uninstaller left the prefix changed:
$differences"
}

start_installed_program() {
    "$WINE" start "$(windows_of "$(shortcut)")" >"$WORK/start.log" 2>&1 ||
        fail "the shortcut does not start: $(cat "$WORK/start.log")"
    wait_for $STARTUP_LIMIT main_window_shown || fail "the shortcut started no window"
    installed=$(probe program Tomerin | tr -d '\r')
    expected=$(windows_of "$(install_folder)/tomerin.exe")
    [ "${installed,,}" = "${expected,,}" ] || fail "the window belongs to $installed, not $expected"
}
windows_of() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

start_display
copy_prefix
snapshot "$WORK/before"
case $case_name in
install_type_uninstall)
    install
    [ -s "$(shortcut)" ] || fail "no shortcut in the Start menu"
    # The shortcut's icon location, among the UTF-16 texts inside the .lnk.
    link_texts=$(strings -el "$(shortcut)")
    grep -q 'Tomerin\\icono\.ico' <<<"$link_texts" || fail "the shortcut takes no icon from icono.ico: $link_texts"
    [ "$(registry_value "$uninstall_key" DisplayName)" = Tomerin ] || fail "no \"Tomerin\" among the uninstallers"
    registry_value "$uninstall_key" UninstallString | grep -q 'desinstalar.exe' || fail "no UninstallString"
    registry_value "$run_key" Tomerin && fail "Tomerin starts at sign-in without being asked to"
    start_notepad
    start_installed_program
    focus_notepad
    xdotool key alt+y
    type_keys "<a la"
    expect_text "ἁ λα"
    probe close Tomerin
    wait_for 10 eval '! main_window_shown' || fail "the installed program does not close"
    # Nothing of the user's may run while the uninstaller's work is compared.
    kill "$NOTEPAD_PID"
    wait "$NOTEPAD_PID" 2>/dev/null
    uninstall
    expect_prefix_as_before
    ;;
start_at_sign_in)
    # Chosen, the start at sign-in runs the installed program; uninstalling it while
    # it runs closes it first.
    install /INICIO
    run=$(registry_value "$run_key" Tomerin) || fail "no start at sign-in after /INICIO"
    expected="\"$(windows_of "$(install_folder)/tomerin.exe")\""
    [ "${run,,}" = "${expected,,}" ] || fail "the start at sign-in runs $run, not $expected"
    start_installed_program
    uninstall
    main_window_shown && fail "Tomerin still runs after the uninstallation"
    expect_prefix_as_before
    ;;
*)
    fail "no case $case_name"
    ;;
esac
echo "installer $(stat -c %s "$installer") bytes; installed in ${INSTALL_MS} ms, uninstalled (folder gone) in ${UNINSTALL_MS} ms; prefix after uninstalling: as before"
echo "PASS: $case_name"
