#!/usr/bin/env bash
# The Debian package: what it installs where, and what it depends on.
set -euo pipefail
source "$(dirname "$0")/../../support/support.sh"
require_tools "dpkg-deb (dpkg)"
BUILD=$4
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK" >"$WORK/cpack.log" 2>&1 || fail "cpack: $(cat "$WORK/cpack.log")"
package=$(ls "$WORK"/tomerin_*.deb)
contents=$(dpkg-deb -c "$package" | awk '{print $NF}')
for file in ./usr/bin/tomerin ./usr/share/tomerin/icono.ico ./usr/share/tomerin/icono.png \
  ./usr/share/applications/tomerin.desktop ./usr/share/icons/hicolor/256x256/apps/tomerin.png \
  ./usr/share/ibus/component/tomerin.xml; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
! grep -vE '^\./usr/(bin|share/(tomerin|applications|icons|ibus))(/|$)|^\./(usr/(share/?)?)?$' <<<"$contents" ||
  fail "the package installs elsewhere too"
depends=$(dpkg-deb -f "$package" Depends)
depended_on=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/ .*//')
for needed in libtk8.6 libtcl8.6 libc6 libstdc++6 fonts-crosextra-caladea libibus-1.0-5 ibus; do
  grep -qxF "$needed" <<<"$depended_on" || fail "Depends lacks $needed: $depends"
done
# The component file starts the installed program when Tomerin is chosen in IBus.
xml=$(dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/ibus/component/tomerin.xml)
grep -qF '<exec>/usr/bin/tomerin --ibus</exec>' <<<"$xml" || fail "component exec line: $xml"
version=$(sed -nE 's/^set\(CPACK_PACKAGE_VERSION "([^"]*)"\)$/\1/p' "$BUILD/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in $BUILD/CPackConfig.cmake"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$package" Version), not $version"
echo "$(basename "$package"): Depends: $depends"
