#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every test:
# CTest's, then the Windows program's under Wine. The last line counts them all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" run test
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
ctest_status=0
ctest --preset test -j "$(nproc)" 2>&1 | tee "$logs/ctest" || ctest_status=$?
wine_status=0
bash "$top/tools/windows/test.sh" 2>&1 | tee "$logs/wine" || wine_status=$?

# CTest: "100% tests passed, 0 tests failed out of 179", and one "***Skipped" a skip.
read -r ctest_failed ctest_total < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' \
  "$logs/ctest" | tail -n1) || true
ctest_skipped=$(grep -c '\*\*\*Skipped' "$logs/ctest" || true)
# The Wine cases: "18 passed, 0 failed".
read -r wine_passed wine_failed < <(sed -nE 's/^([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$logs/wine" | tail -n1) || true
: "${ctest_total:=0}" "${ctest_failed:=$((ctest_status != 0))}" "${wine_passed:=0}" "${wine_failed:=$((wine_status != 0))}"
total=$((ctest_total + wine_passed + wine_failed))
failed=$((ctest_failed + wine_failed))
skipped=$ctest_skipped
echo "Tests: $total run, $((total - failed - skipped)) passed, $failed failed, $skipped skipped" \
  "(CTest $ctest_total, Wine $((wine_passed + wine_failed)))"
[ "$ctest_status" -eq 0 ] && [ "$wine_status" -eq 0 ] && [ "$failed" -eq 0 ]
