#!/usr/bin/env bash
# Fuzzes the plug-in through its exports with libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#   tools/fuzz.sh [SECONDS]   fuzz for a while (default 120): for changes to the decode path
#   tools/fuzz.sh gate        the check every change passes: a fixed number of runs with a fixed
#                             seed from the kept corpus, the seeds and the kept regressions, the
#                             same runs each time for the same code and inputs
# Installs what it needs, builds build-fuzz/ with clang (the fuzz preset: only the fuzzers and
# what they load), writes the seeds and runs the fuzzers. Exits non-zero, naming the input that did
# it, when a fuzzer found a crash, a leak, an input that ran too long or used too much memory, or a
# broken promise of the exports.
#   FUZZ_JOBS=N   fuzzing processes at once for timed runs (default: half the cores, at most 8)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
# shellcheck source=tools/packages.sh
source tools/packages.sh
usage() {
    echo "usage: tools/fuzz.sh [SECONDS] | tools/fuzz.sh gate" >&2
    exit 2
}
gate=false
seconds=${1:-120}
if [ "$seconds" = gate ]; then
    gate=true
elif ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    usage
fi
# Runs of the gate, each fuzzer in one process. Chosen to take about half a minute per fuzzer on
# a processor of its own.
exports_runs=2000
parts_runs=1000000
messages_runs=1000000
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores / 2 > 8 ? 8 : (cores / 2 < 1 ? 1 : cores / 2) ))}
build=build-fuzz
work=$top/$build/fuzz

# What configuring the project needs, and clang with its sanitiser and libFuzzer runtimes.
packages=(build-essential cmake ninja-build pkg-config binutils
          librsvg2-dev libcairo2-dev libfontconfig-dev zlib1g-dev libpng-dev libchm-dev
          binutils-mingw-w64-x86-64 libgtk-3-dev libseccomp-dev
          clang-14 libclang-rt-14-dev)
command -v chmcmd >/dev/null 2>&1 || packages+=(fp-utils)

install_dependencies() { install_packages "${packages[@]}"; }

install_dependencies

echo "== building the fuzzers in $build/"
cmake --preset fuzz ${GLYPHORA_WERROR:+-DGLYPHORA_WERROR=$GLYPHORA_WERROR} >/dev/null
if ! cmake --build "$build" --target help | grep -q '^exports_fuzzer:'; then
    echo "fuzz.sh: the build has no exports_fuzzer target: the top-level CMakeLists.txt must add fuzz/" >&2
    exit 2
fi
cmake --build --preset fuzz -j "$cores"

# fuzz NAME LIMIT...: runs one fuzzer over its kept corpus, the seeds and INPUTS..., under the
# libFuzzer limit given (-max_total_time=S or -runs=N).
fuzz() {
    local name=$1 limit=$2
    shift 2
    local corpus="$work/corpus" artifacts="$work/artifacts"
    [ "$name" = exports_fuzzer ] || { corpus="$work/corpus-$name"; artifacts="$work/artifacts-$name"; }
    mkdir -p "$corpus" "$artifacts"
    rm -f "$artifacts"/*
    local options=("$limit" -dict=fuzz/svg.dict -timeout=60 -rss_limit_mb=3000 -max_len=65536
                   -print_funcs=0 -artifact_prefix="$artifacts/" -print_final_stats=1)
    local dirs=("$corpus" "$work/seeds" "$@")
    if $gate; then
        # One process and a fixed seed; what it finds is not kept, so the next gate starts from the
        # same inputs.
        local found_here="$work/gate-$name"
        rm -rf "$found_here"
        mkdir -p "$found_here"
        dirs=("$found_here" "${dirs[@]}")
        options+=(-seed=1)
        echo "== $name: ${limit#-runs=} runs from ${corpus#$top/}/, the seeds${1:+ and ${1#$top/}/}"
    else
        echo "== $name for ${limit#-max_total_time=} s with $jobs process(es); new inputs go to ${corpus#$top/}/"
        if [ "$jobs" -gt 1 ]; then
            # Fork mode would otherwise carry on past memory and time faults.
            options+=(-fork="$jobs" -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0)
        fi
    fi
    local status=0
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$work/$name" "${options[@]}" "${dirs[@]}" || status=$?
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

if $gate; then
    # The three run at once (each is one process on one thread, and their runs do not depend on
    # one another); their output is shown whole, one after the other, once all have ended.
    names=(exports_fuzzer worker_parts_fuzzer messages_fuzzer)
    pids=()
    fuzz exports_fuzzer -runs=$exports_runs "$top/fuzz/regressions" >"$work/gate-exports_fuzzer.log" 2>&1 &
    pids+=($!)
    fuzz worker_parts_fuzzer -runs=$parts_runs >"$work/gate-worker_parts_fuzzer.log" 2>&1 &
    pids+=($!)
    fuzz messages_fuzzer -runs=$messages_runs >"$work/gate-messages_fuzzer.log" 2>&1 &
    pids+=($!)
    failed=0
    for i in "${!names[@]}"; do
        status=0
        wait "${pids[i]}" || status=$?
        if [ "$status" -eq 0 ]; then
            cat "$work/gate-${names[i]}.log"
        else
            cat "$work/gate-${names[i]}.log" >&2
            failed=1
        fi
    done
    [ "$failed" -eq 0 ] || exit 1
    echo "== no finding in the gate's runs"
    exit 0
fi

# Most of the time goes to the exports; a quarter (at least 15 s) to the worker's own parsing,
# and an eighth (at least 10 s) to the client's decoders of the engine's messages, which the
# exports fuzzer cannot see.
parts_seconds=$(( seconds / 4 < 15 ? 15 : seconds / 4 ))
messages_seconds=$(( seconds / 8 < 10 ? 10 : seconds / 8 ))
exports_seconds=$(( seconds - parts_seconds - messages_seconds < 15 ? 15 : seconds - parts_seconds - messages_seconds ))

fuzz exports_fuzzer -max_total_time="$exports_seconds" "$top/fuzz/regressions" || exit 1
fuzz worker_parts_fuzzer -max_total_time="$parts_seconds" || exit 1
fuzz messages_fuzzer -max_total_time="$messages_seconds" || exit 1
echo "== no finding in $seconds s"
