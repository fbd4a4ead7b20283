#!/usr/bin/env bash
# Set-up, build and checks for a fresh Debian 12 machine.
#   tools/dev.sh sample   install dependencies, build build/ (dev preset), decode the bundled sample
#   tools/dev.sh test     install dependencies; build and test build-release/ (release preset),
#                         install it into a scratch folder and build and check the Debian package;
#                         then ASan+UBSan (everything), TSan (the concurrency tests and only what
#                         they need), the fuzz gate (tools/fuzz.sh gate) and the Windows DLL's tests
#                         (its build runs beside the other steps); warnings are errors. Each step's
#                         line gives the time since the start; a summary at the end, each step's time
#   tools/dev.sh build    install dependencies and build build/ only
#   tools/dev.sh windows  install what the Windows build needs; build build-windows/ (glyphora.dll,
#                         glyphora.chm, glyphora-host.exe) and run its tests under Wine
# The configurations are the presets of CMakePresets.json.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
# shellcheck source=tools/packages.sh
source tools/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

# librsvg stays only as the benchmark's peer: nothing in the product draws with it (librsvg2-bin's
# rsvg-convert is the batch benchmark's peer, never a test's). GNOME's thumbnail factory (python3-gi,
# gir1.2-gnomedesktop-3.0) with bubblewrap, its sandbox, and tumbler on a private D-Bus session
# (dbus-daemon) are the thumbnailer's clients in the tests.
packages=(build-essential cmake ninja-build pkg-config git binutils
          libgtest-dev libgmock-dev libbenchmark-dev
          librsvg2-dev libcairo2-dev libfontconfig-dev zlib1g-dev libpng-dev libchm-dev libseccomp-dev
          binutils-mingw-w64-x86-64
          libgtk-3-dev libxtst-dev xvfb xauth
          python3-gi gir1.2-gnomedesktop-3.0 bubblewrap tumbler dbus-daemon librsvg2-bin
          dpkg-dev lintian)
# The help compiler, chmcmd, comes with Free Pascal: take the one on PATH when there is one (a
# Free Pascal installed another way clashes with Debian's fp-utils), else Debian's package.
command -v chmcmd >/dev/null 2>&1 || packages+=(fp-utils)

install_dependencies() { install_packages "${packages[@]}"; check_rust; }

# The Windows build: zig (the ziglang package from PyPI, installed by tools/windows-toolchain.sh
# into build-windows/) cross-compiles; binutils' windres compiles the resources; zlib is Debian's
# mingw-w64 build; the tests run under Wine on a private Xvfb display.
windows_packages=(cmake ninja-build python3-venv binutils-mingw-w64-x86-64 libz-mingw-w64-dev
                  wine wine64 xvfb xauth)
command -v chmcmd >/dev/null 2>&1 || windows_packages+=(fp-utils)

# windows_build: configures and builds build-windows/ with warnings as errors.
windows_build() {
    install_packages "${windows_packages[@]}"
    local tools
    tools=$(bash tools/windows-toolchain.sh build-windows)
    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release --toolchain cmake/windows/toolchain.cmake \
          -DGLYPHORA_WINDOWS_TOOLS="$tools" -DGLYPHORA_WERROR=ON >/dev/null
    cmake --build build-windows -j "$jobs"
}
windows_check() { ctest --test-dir build-windows -j "$jobs" --output-on-failure; }

# The test command builds the Windows DLL beside the Linux steps, at idle priority: zig compiles its
# C++ runtime on one thread for minutes, and the Linux tests leave a processor idle much of the
# time, so the build mostly takes what they leave and they run as fast as without it. Its output
# goes to build-windows/build.log, shown when the Windows step comes; its files in TMPDIR go to
# build-windows/tmp/, as the tests count /tmp's entries.
windows_build_started() {
    install_packages "${windows_packages[@]}"
    mkdir -p build-windows/tmp
    rm -f build-windows/build.log
    set -m
    (
        chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
        export TMPDIR=$top/build-windows/tmp
        windows_build
        echo "$SECONDS" >build-windows/built-at
    ) >build-windows/build.log 2>&1 </dev/null &
    windows_pid=$!
    set +m
}
windows_build_awaited() {
    local status=0
    wait "$windows_pid" || status=$?
    windows_pid=
    cat build-windows/build.log
    if [ "$status" -ne 0 ]; then
        echo "dev.sh: the Windows build failed (status $status)" >&2
        return 1
    fi
    local at
    at=$(cat build-windows/built-at)
    echo "== the Windows build, beside the steps above, ended at $(clock "$at")"
}

# The engine is a Rust crate built by cargo; resvg needs Rust 1.89 or later (Debian 12's own
# rustc is 1.63, too old): install a current toolchain with rustup.
check_rust() {
    local version
    if ! command -v cargo >/dev/null 2>&1 || ! version=$(rustc --version 2>/dev/null); then
        echo "Glyphora needs Rust 1.89 or later (cargo and rustc), which is not on PATH." >&2
        echo "Install it with rustup (https://rustup.rs), then run this again." >&2
        exit 1
    fi
    local major minor
    IFS=. read -r major minor _ <<<"$(echo "$version" | awk '{print $2}')"
    if [ "$major" -lt 1 ] || { [ "$major" -eq 1 ] && [ "$minor" -lt 89 ]; }; then
        echo "Glyphora needs Rust 1.89 or later; found $version." >&2
        echo "Update it with 'rustup update stable' (or install rustup: https://rustup.rs)." >&2
        exit 1
    fi
}

# build PRESET [cmake options...]: configures and builds what the preset names. With warnings as
# errors (-DGLYPHORA_WERROR=ON), a warning of CMake's own while configuring fails it too.
build() {
    local preset=$1 log
    shift
    log=$(mktemp)
    if ! cmake --preset "$preset" "$@" >/dev/null 2>"$log"; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    cat "$log" >&2
    if [[ " $* " == *" -DGLYPHORA_WERROR=ON "* ]] && grep -q '^CMake Warning' "$log"; then
        rm -f "$log"
        echo "dev.sh: CMake warned while configuring the $preset preset (see above)" >&2
        return 1
    fi
    rm -f "$log"
    cmake --build --preset "$preset" -j "$jobs"
}

# check PRESET: runs the preset's tests.
check() { ctest --preset "$1" -j "$jobs"; }

# Tests never see the user's own configuration folder (the plug-in keeps its option there).
scratch_config() {
    XDG_CONFIG_HOME=$(mktemp -d)
    export XDG_CONFIG_HOME
    scratch=$XDG_CONFIG_HOME
}

# step TITLE: names the next step with the time since the command started (the summary at the end
# gives each step's share).
steps=()
step_starts=()
clock() { local s=${1:-$SECONDS}; printf '%d:%02d' $((s / 60)) $((s % 60)); }
step() {
    steps+=("$*")
    step_starts+=("$SECONDS")
    echo "== [$(clock)] $*"
}
steps_summary() {
    local i end
    echo "== [$(clock)] done; each step's time:"
    for i in "${!steps[@]}"; do
        end=${step_starts[$((i + 1))]:-$SECONDS}
        printf '  %6s  %s\n' "$(clock $((end - step_starts[i])))" "${steps[i]}"
    done
}

windows_pid=
scratch=
cleanup() {
    # The background build is a process group of its own (set -m).
    [ -z "$windows_pid" ] || kill -- "-$windows_pid" 2>/dev/null || true
    [ -z "$scratch" ] || rm -rf "$scratch"
}

case "${1:-}" in
sample)
    install_dependencies
    build dev
    echo "== plug-in and image information"
    build/bin/glyphora-host info samples/glyphora-sample.svg
    echo "== decoding the 800 x 400 sample into build/sample.png (mode 1: enlarged into the 4000 x 2000 box, 4000 x 2000)"
    echo "   and build/sample-thumb.png (mode 0: scaled down toward 256 x 256, 512 x 256)"
    build/bin/glyphora-host decode samples/glyphora-sample.svg -o build/sample.png --mode 1
    build/bin/glyphora-host decode samples/glyphora-sample.svg -o build/sample-thumb.png --mode 0 --size 256x256
    ;;
test)
    install_dependencies
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    scratch_config
    step "the Windows DLL's build started beside the steps below"
    windows_build_started
    step "Release build"
    build release -DGLYPHORA_WERROR=ON
    step "Release tests, with an install into a scratch folder"
    check release
    step "the Debian package"
    bash tools/package.sh
    step "AddressSanitizer and UndefinedBehaviorSanitizer build"
    build asan-ubsan -DGLYPHORA_WERROR=ON
    step "AddressSanitizer and UndefinedBehaviorSanitizer tests"
    check asan-ubsan
    step "ThreadSanitizer build"
    build tsan -DGLYPHORA_WERROR=ON
    step "ThreadSanitizer on the concurrency tests"
    check tsan
    step "the fuzzers' build and the fuzz gate"
    GLYPHORA_WERROR=ON bash tools/fuzz.sh gate
    step "the Windows DLL's build (waiting for it)"
    windows_build_awaited
    step "the Windows DLL's tests under Wine"
    windows_check
    steps_summary
    ;;
windows)
    windows_build
    windows_check
    ;;
build)
    install_dependencies
    build dev
    ;;
*)
    echo "usage: tools/dev.sh sample|test|build|windows" >&2
    exit 2
    ;;
esac
