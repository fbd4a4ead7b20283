#!/usr/bin/env bash
# Set-up, build and checks for a fresh Debian 12 machine.
#   tools/dev.sh sample   install dependencies, build, decode the bundled sample through the plug-in
#   tools/dev.sh test     install dependencies, build, run every test (plain, ASan+UBSan, TSan),
#                         then fuzz for two minutes (tools/fuzz.sh)
#   tools/dev.sh build    install dependencies and build only
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
# shellcheck source=tools/packages.sh
source tools/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

# librsvg stays only as the benchmark's peer: nothing in the product draws with it.
packages=(build-essential cmake ninja-build pkg-config git binutils
          libgtest-dev libgmock-dev libbenchmark-dev
          librsvg2-dev libcairo2-dev libfontconfig-dev zlib1g-dev libpng-dev libchm-dev libseccomp-dev
          binutils-mingw-w64-x86-64
          libgtk-3-dev libxtst-dev xvfb xauth)
# The help compiler, chmcmd, comes with Free Pascal: take the one on PATH when there is one (a
# Free Pascal installed another way clashes with Debian's fp-utils), else Debian's package.
command -v chmcmd >/dev/null 2>&1 || packages+=(fp-utils)

install_dependencies() { install_packages "${packages[@]}"; check_rust; }

# The engine is a Rust crate built by cargo; resvg needs Rust 1.85 or later (Debian 12's own
# rustc is 1.63, too old): install a current toolchain with rustup.
check_rust() {
    local version
    if ! command -v cargo >/dev/null 2>&1 || ! version=$(rustc --version 2>/dev/null); then
        echo "Glyphora needs Rust 1.85 or later (cargo and rustc), which is not on PATH." >&2
        echo "Install it with rustup (https://rustup.rs), then run this again." >&2
        exit 1
    fi
    local major minor
    IFS=. read -r major minor _ <<<"$(echo "$version" | awk '{print $2}')"
    if [ "$major" -lt 1 ] || { [ "$major" -eq 1 ] && [ "$minor" -lt 85 ]; }; then
        echo "Glyphora needs Rust 1.85 or later; found $version." >&2
        echo "Update it with 'rustup update stable' (or install rustup: https://rustup.rs)." >&2
        exit 1
    fi
}

# build DIR [cmake options...]
build() {
    local dir=$1
    shift
    # One cargo folder for every tree: the engine crate does not depend on the tree's options.
    cmake -S . -B "$dir" -G Ninja -DGLYPHORA_CARGO_TARGET_DIR="$top/build-cargo" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

# Tests never see the user's own configuration folder (the plug-in keeps its option there).
scratch_config() {
    XDG_CONFIG_HOME=$(mktemp -d)
    export XDG_CONFIG_HOME
    trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
}

case "${1:-}" in
sample)
    install_dependencies
    build build
    echo "== plug-in and image information"
    build/bin/glyphora-host info samples/glyphora-sample.svg
    echo "== decoding into build/sample.png (the 4000 x 2000 box rule) and build/sample-thumb.png (256 x 256)"
    build/bin/glyphora-host decode samples/glyphora-sample.svg -o build/sample.png --mode 1
    build/bin/glyphora-host decode samples/glyphora-sample.svg -o build/sample-thumb.png --mode 0 --size 256x256
    ;;
test)
    install_dependencies
    scratch_config
    echo "== plain build and tests"
    build build
    (cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
    echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
    build build-asan -DGLYPHORA_SANITIZE=address,undefined -DGLYPHORA_BUILD_BENCH=OFF
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --output-on-failure -j "$jobs" --timeout 600 -LE bench)
    echo "== ThreadSanitizer on the concurrency tests"
    build build-tsan -DGLYPHORA_SANITIZE=thread -DGLYPHORA_BUILD_BENCH=OFF
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --output-on-failure -j "$jobs" --timeout 600 -L concurrency)
    echo "== fuzzing the exports and the worker's parsing for two minutes"
    bash tools/fuzz.sh 120
    ;;
build)
    install_dependencies
    build build
    ;;
*)
    echo "usage: tools/dev.sh sample|test|build" >&2
    exit 2
    ;;
esac
