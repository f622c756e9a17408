#!/usr/bin/env bash
# Builds the 64-bit Windows distribution on Debian: tomerin-windows-x64.zip in the
# build folder (default build-windows/ in the source tree, or $TOMERIN_WINDOWS_BUILD).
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

build_program() {
    cmake -S "$top" -B "$build/cmake" \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DTOMERIN_BUILD_TESTS=OFF -DTOMERIN_BUILD_BENCH=OFF \
        -DTOMERIN_TCLTK_PREFIX="$tcltk" >"$build/cmake-configure.log" ||
        { cat "$build/cmake-configure.log" >&2; exit 1; }
    cmake --build "$build/cmake" -j "$jobs"
}

# The Tcl/Tk scripts the program needs, without demos, time zones, the clock's
# translations, the test harness, old packages and the encodings no Windows system uses.
stage_runtime() {
    local lib=$1/lib
    mkdir -p "$lib"
    cp -r "$tcltk/lib/tcl8.6" "$tcltk/lib/tk8.6" "$lib/"
    mkdir -p "$lib/tcl8/8.5"
    cp "$tcltk"/lib/tcl8/8.5/msgcat-*.tm "$lib/tcl8/8.5/"
    rm -rf "$lib/tcl8.6/tzdata" "$lib/tcl8.6/msgs" "$lib/tcl8.6/http1.0" "$lib/tcl8.6/opt0.4" \
        "$lib/tk8.6/demos" "$lib/tk8.6/images" "$lib/tk8.6/tkAppInit.c"
    find "$lib/tcl8.6/encoding" -name '*.enc' ! -name 'cp*.enc' ! -name 'ascii.enc' -delete
}

make_zip() {
    local stage=$build/stage package=tomerin
    rm -rf "$stage"
    mkdir -p "$stage/$package"
    cp "$build/cmake/bin/tomerin.exe" "$stage/$package/"
    cp "$top/resources/icono.ico" "$top/resources/icono.png" "$stage/$package/"
    stage_runtime "$stage/$package"
    rm -f "$build/tomerin-windows-x64.zip"
    (cd "$stage" && zip -qr9 "$build/tomerin-windows-x64.zip" "$package")
    echo "$build/tomerin-windows-x64.zip"
}

bash "$top/tools/install-deps.sh" build.run windows.test
build_tcltk
[ "${1:-}" = --tcltk-only ] && exit 0
build_program
make_zip
