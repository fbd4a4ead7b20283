#!/usr/bin/env bash
# Fuzzes the plug-in through its exports with libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer, for a while.
#   tools/fuzz.sh [seconds]      default 120
# Installs what it needs, builds build-fuzz/ with clang (only the fuzzer and what it loads), writes
# the seeds and runs the fuzzer over them and over the corpus it keeps in build-fuzz/fuzz/corpus/.
# Exits non-zero, naming the input that did it, when the fuzzer found a crash, a leak, an input
# that ran too long or used too much memory, or a broken promise of the exports.
#   FUZZ_JOBS=N   fuzzing processes at once (default: half the cores, at most 8)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
# shellcheck source=tools/packages.sh
source tools/packages.sh
seconds=${1:-120}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: tools/fuzz.sh [seconds]" >&2
    exit 2
fi
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores / 2 > 8 ? 8 : (cores / 2 < 1 ? 1 : cores / 2) ))}
build=build-fuzz
work=$top/$build/fuzz

# What configuring the project needs, and clang with its sanitiser and libFuzzer runtimes.
packages=(build-essential cmake ninja-build pkg-config binutils
          librsvg2-dev libcairo2-dev zlib1g-dev libpng-dev libchm-dev
          binutils-mingw-w64-x86-64 libgtk-3-dev libseccomp-dev
          clang-14 libclang-rt-14-dev)
command -v chmcmd >/dev/null 2>&1 || packages+=(fp-utils)

install_dependencies() { install_packages "${packages[@]}"; }

install_dependencies

echo "== building the fuzzer in $build/"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DGLYPHORA_SANITIZE=address,undefined -DGLYPHORA_BUILD_FUZZ=ON \
    -DGLYPHORA_BUILD_TESTS=OFF -DGLYPHORA_BUILD_BENCH=OFF >/dev/null
if ! cmake --build "$build" --target help | grep -q '^exports_fuzzer:'; then
    echo "fuzz.sh: the build has no exports_fuzzer target: the top-level CMakeLists.txt must add fuzz/" >&2
    exit 2
fi
cmake --build "$build" -j "$cores" --target exports_fuzzer worker_parts_fuzzer

# Most of the time goes to the exports; a quarter (at least 15 s) to the worker's own parsing,
# which the exports fuzzer cannot see.
parts_seconds=$(( seconds / 4 < 15 ? 15 : seconds / 4 ))
exports_seconds=$(( seconds - parts_seconds < 15 ? 15 : seconds - parts_seconds ))

# fuzz NAME SECONDS: runs one fuzzer over its own corpus and the seeds.
fuzz() {
    local name=$1 time=$2
    local corpus="$work/corpus" artifacts="$work/artifacts"
    [ "$name" = exports_fuzzer ] || { corpus="$work/corpus-$name"; artifacts="$work/artifacts-$name"; }
    mkdir -p "$corpus" "$artifacts"
    rm -f "$artifacts"/*
    echo "== $name for $time s with $jobs process(es); new inputs go to ${corpus#$top/}/"
    local options=(-max_total_time="$time" -dict=fuzz/svg.dict -timeout=60 -rss_limit_mb=3000 -max_len=65536
                   -print_funcs=0 -artifact_prefix="$artifacts/" -print_final_stats=1)
    if [ "$jobs" -gt 1 ]; then
        # Fork mode would otherwise carry on past memory and time faults.
        options+=(-fork="$jobs" -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0)
    fi
    local status=0
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$work/$name" "${options[@]}" "$corpus" "$work/seeds" || status=$?
    local found
    found=$(find "$artifacts" -type f | sort)
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        echo "== $name stopped with status $status" >&2
        if [ -n "$found" ]; then
            echo "input(s) that did it:" >&2
            echo "$found" | sed 's/^/  /' >&2
            echo "replay one: $build/fuzz/$name FILE" >&2
        fi
        return 1
    fi
}

fuzz exports_fuzzer "$exports_seconds" || exit 1
fuzz worker_parts_fuzzer "$parts_seconds" || exit 1
echo "== no finding in $seconds s"
