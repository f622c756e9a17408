#!/usr/bin/env bash
# Installs the Debian packages named in tools/deps/*.<kind> for each kind given
# ("run", "test"), or in the one list named (such as "windows.test"). Does nothing
# when all of them are there already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=()
for kind in "$@"; do
  case $kind in
    *.*) lists=("$here/deps/$kind") ;;
    *) lists=("$here"/deps/*."$kind") ;;
  esac
  for list in "${lists[@]}"; do
    [ -e "$list" ] || continue
    while read -r name _; do
      [ -n "$name" ] && [ "${name#\#}" = "$name" ] && packages+=("$name")
    done <"$list"
  done
done
[ ${#packages[@]} -gt 0 ] || exit 0
missing=()
for name in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$name")
done
[ ${#missing[@]} -gt 0 ] || exit 0
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
# Font packages set up after the font cache was refreshed leave it stale, and the
# first program to start would rebuild it under a lock, slowly.
if command -v fc-cache >/dev/null; then $sudo fc-cache; fi
