#!/usr/bin/env bash
# Draws every SVG under the folders given whole and in bands (GLYPHORA_ENGINE_BANDS=N, for each N
# given) through glyphora-host convert, and lists the files whose banded picture is not the whole
# one byte for byte (the PNGs are written the same way, so equal bytes are equal pixels).
#   tools/bands-compare.sh [-b "2 3 7"] [-- convert options...] FOLDER...
# BUILD is build/ unless GLYPHORA_BUILD_DIR names another folder; it must hold bin/glyphora-host.
# Exit status 1 when any file differs. The pictures go to a scratch folder, removed at the end
# unless GLYPHORA_BANDS_KEEP=1.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${GLYPHORA_BUILD_DIR:-$top/build}
host=$build/bin/glyphora-host
counts="2 3 7"
options=()
folders=()
while [ $# -gt 0 ]; do
    case $1 in
    -b) counts=$2; shift 2 ;;
    --) shift
        while [ $# -gt 0 ] && [ ! -d "$1" ]; do options+=("$1"); shift; done ;;
    *) folders+=("$1"); shift ;;
    esac
done
[ ${#folders[@]} -gt 0 ] || { echo "usage: tools/bands-compare.sh [-b COUNTS] [-- OPTIONS] FOLDER..." >&2; exit 2; }
[ -x "$host" ] || { echo "bands-compare: no $host (build first)" >&2; exit 2; }
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 )); [ "$jobs" -ge 1 ] || jobs=1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/glyphora-bands.XXXXXX")
[ "${GLYPHORA_BANDS_KEEP:-0}" = 1 ] && echo "bands-compare: pictures in $scratch" || trap 'rm -rf "$scratch"' EXIT

convert() { # OUTDIR [environment...]
    local out=$1; shift
    env "$@" "$host" convert "${folders[@]}" -o "$out" -j "$jobs" "${options[@]}" >"$out.log" 2>&1 || true
}
convert "$scratch/whole" GLYPHORA_ENGINE_BANDS=off
pictures=$(cd "$scratch/whole" && find . -name '*.png' | sort)
status=0
for n in $counts; do
    convert "$scratch/bands$n" GLYPHORA_ENGINE_BANDS="$n"
    differ=()
    while IFS= read -r f; do
        cmp -s "$scratch/whole/$f" "$scratch/bands$n/$f" || differ+=("${f#./}")
    done <<<"$pictures"
    echo "$n bands: ${#differ[@]} of $(wc -l <<<"$pictures") pictures differ from the whole page"
    for f in "${differ[@]}"; do echo "  $f"; done
    [ ${#differ[@]} -eq 0 ] || status=1
done
exit $status
