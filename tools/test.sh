#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every test
# with CTest, the Windows program's under Wine among them (label windows, which
# builds the Windows program first). The last line counts them all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" run test
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
ctest_status=0
# A test that fails is run once more, so that one crash of a program we do not
# make (GNOME Shell, a browser) on a busy machine does not hide the rest; every test
# that needed the second run is named on the last line.
ctest --preset test -j "$(nproc)" --repeat until-pass:2 2>&1 | tee "$logs/ctest" || ctest_status=$?

# CTest: "100% tests passed, 0 tests failed out of 179", and one "***Skipped" a skip.
read -r failed total < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' \
  "$logs/ctest" | tail -n1) || true
skipped=$(grep -c '\*\*\*Skipped' "$logs/ctest" || true)
# A second run's result is the one line of a test without the "N/M" count before it.
again=$(sed -nE 's/^ +Test +#[0-9]+: ([^ ]+) .* Passed .*/\1/p' "$logs/ctest" | sort -u | paste -sd ' ' -)
# The Wayland suites run again, in a fresh shell, a test that GNOME Shell's crash
# interrupted; each says so in its output, which CTest logs for passed tests too.
after_crash=$(sed -nE 's/^run again after GNOME Shell crashed: //p' build/Testing/Temporary/LastTest.log 2>/dev/null \
  | paste -sd ' ' -) || true
: "${total:=0}" "${failed:=$((ctest_status != 0))}"
echo "Tests: $total run, $((total - failed - skipped)) passed, $failed failed, $skipped skipped${again:+; passed on a second run: $again}${after_crash:+; run again after GNOME Shell crashed: $after_crash}"
[ "$ctest_status" -eq 0 ] && [ "$failed" -eq 0 ]
