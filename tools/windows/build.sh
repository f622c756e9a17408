#!/usr/bin/env bash
# Builds the 64-bit Windows distribution on Debian, with the CMake preset "windows":
# tomerin-windows-x64.zip (install() rules and CPack) and the per-user installer
# tomerin-windows-x64-instalador.exe (NSIS) in the build folder (default build-windows/
# in the source tree, or $TOMERIN_WINDOWS_BUILD).
#
# Tcl/Tk 8.6.13 comes from Debian's own source packages and is cross-built once with
# mingw-w64; later runs reuse it from the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOMERIN_WINDOWS_BUILD:-$top/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc)
tcl_version=8.6.13
tcltk=$build/tcltk-$tcl_version
sources=$build/sources

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo


# Debian's source packages of Tcl and Tk, through a deb-src entry that exists only
# while they are fetched, with package lists of its own so the system's stay as
# they were.
source_entry=/etc/apt/sources.list.d/tomerin-windows-build-src.sources
remove_source_entry() { $sudo rm -f "$source_entry"; }

fetch_sources() {
    if compgen -G "$sources/tcl8.6_$tcl_version*.orig.tar.gz" >/dev/null &&
        compgen -G "$sources/tk8.6_$tcl_version*.orig.tar.gz" >/dev/null; then
        return 0
    fi
    mkdir -p "$sources" "$build/apt-lists/partial"
    trap remove_source_entry EXIT
    $sudo tee "$source_entry" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local apt_options=(-o "Dir::Etc::SourceList=$source_entry" -o "Dir::Etc::SourceParts=-"
        -o "Dir::State::Lists=$build/apt-lists" -o "APT::Sandbox::User=root")
    $sudo apt-get "${apt_options[@]}" update -qq
    (cd "$sources" && apt-get "${apt_options[@]}" source --download-only -qq tcl8.6 tk8.6)
    remove_source_entry
    trap - EXIT
    if ! compgen -G "$sources/tcl8.6_$tcl_version*.orig.tar.gz" >/dev/null ||
        ! compgen -G "$sources/tk8.6_$tcl_version*.orig.tar.gz" >/dev/null; then
        echo "Debian's sources are not Tcl/Tk $tcl_version: $(ls "$sources")" >&2
        exit 1
    fi
}

build_tcltk() {
    [ -e "$tcltk/.complete" ] && return 0
    fetch_sources
    local work=$build/tcltk-work
    rm -rf "$work" "$tcltk"
    mkdir -p "$work"
    local archive
    for archive in "$sources"/tcl8.6_$tcl_version*.orig.tar.gz "$sources"/tk8.6_$tcl_version*.orig.tar.gz; do
        tar -xzf "$archive" -C "$work"
    done
    # Static libraries: the program is one .exe with the Tcl/Tk scripts beside it.
    local configure_options=(--build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)"
        --host=x86_64-w64-mingw32 --enable-64bit --enable-threads
        --disable-shared --prefix="$tcltk")
    mkdir -p "$work/tcl-build" "$work/tk-build"
    echo "Building Tcl $tcl_version for Windows" >&2
    (cd "$work/tcl-build" &&
        "$work/tcl$tcl_version/win/configure" "${configure_options[@]}" >configure.log &&
        make -j"$jobs" >make.log && make install >install.log) ||
        { echo "Tcl build failed; see $work/tcl-build/*.log" >&2; exit 1; }
    echo "Building Tk $tcl_version for Windows" >&2
    (cd "$work/tk-build" &&
        "$work/tk$tcl_version/win/configure" "${configure_options[@]}" \
            --with-tcl="$work/tcl-build" >configure.log &&
        make -j"$jobs" >make.log && make install >install.log) ||
        { echo "Tk build failed; see $work/tk-build/*.log" >&2; exit 1; }
    # A static Tk finds its cursors and bitmaps among the program's resources.
    mkdir -p "$tcltk/share"
    cp -r "$work/tk$tcl_version/win/rc" "$tcltk/share/tk-resources"
    rm -rf "$work"
    touch "$tcltk/.complete"
}

# The licence texts of Tcl and Tk, from the same sources, beside the libraries.
stage_licences() {
    local licences=$tcltk/share/licenses
    [ -e "$licences/tcl.terms" ] && [ -e "$licences/tk.terms" ] && return 0
    fetch_sources
    mkdir -p "$licences"
    tar -xzOf "$sources"/tcl8.6_$tcl_version*.orig.tar.gz "tcl$tcl_version/license.terms" \
        >"$licences/tcl.terms"
    tar -xzOf "$sources"/tk8.6_$tcl_version*.orig.tar.gz "tk$tcl_version/license.terms" \
        >"$licences/tk.terms"
}

# The program, the zip (install() rules and CPack) and the installer (NSIS).
build_program() {
    (cd "$top" && cmake --preset windows -B "$build/cmake" -DTOMERIN_TCLTK_PREFIX="$tcltk") \
        >"$build/cmake-configure.log" || { cat "$build/cmake-configure.log" >&2; exit 1; }
    cmake --build "$build/cmake" -j "$jobs"
    (cd "$build/cmake" && cpack -G ZIP >"$build/cpack.log") ||
        { cat "$build/cpack.log" >&2; exit 1; }
    cmake --build "$build/cmake" --target installer
    cp "$build/cmake/tomerin-windows-x64.zip" "$build/cmake/tomerin-windows-x64-instalador.exe" \
        "$build/"
    echo "$build/tomerin-windows-x64.zip"
    echo "$build/tomerin-windows-x64-instalador.exe"
}

bash "$top/tools/install-deps.sh" build.run windows.test
build_tcltk
stage_licences
[ "${1:-}" = --tcltk-only ] && exit 0
build_program
