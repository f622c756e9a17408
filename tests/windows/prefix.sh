#!/usr/bin/env bash
# Makes the Wine prefix that every Windows case starts from a copy of, once:
# wineboot's first start takes most of the time a case would otherwise spend.
source "$(dirname "$0")/lib.sh"
rm -rf "$TEMPLATE"
start_display
wine_environment "$TEMPLATE"
"$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1
# Wine writes the console's settings the first time a console window opens; done
# here, they are part of every case's starting point and of no comparison.
"$WINE" start /wait /min cmd.exe /c exit >>"$WORK/wineboot.log" 2>&1
"$WINESERVER" -w
[ -d "$TEMPLATE/drive_c/windows/system32" ] || fail "wineboot made no prefix: $(tail -n 5 "$WORK/wineboot.log")"
touch "$TEMPLATE/.complete"
echo "Wine prefix template in $TEMPLATE ($(du -sh "$TEMPLATE" | cut -f1))"
