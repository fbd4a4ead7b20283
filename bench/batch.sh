#!/usr/bin/env bash
# Batch conversion: files per second of `glyphora-host convert` against rsvg-convert (run in a
# loop, and as a batch of one process per file) and, when it is on PATH, resvg's command line
# (the same two ways), on one core and on all of them. Every tool draws each file 256 pixels wide
# (the height to match), and the icons also at their own size, into a PNG with its transparency.
# A benchmark only: nothing here is a test.
#   bench/batch.sh [BUILD]      BUILD: the build tree (default build/); the corpus is
#                               BUILD/bench-corpus (bench/build-corpus.sh makes it)
# The icon set is 500 SVG files from the machine's /usr/share/icons (repeated when it holds fewer).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
host=$build/bin/glyphora-host
cores=$(nproc)
[ -x "$host" ] || { echo "batch.sh: build glyphora-host first ($host)" >&2; exit 1; }
[ -d "$build/bench-corpus" ] || { echo "batch.sh: run bench/build-corpus.sh $build/bench-corpus first" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "batch.sh: rsvg-convert is missing (Debian's librsvg2-bin)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config

mkdir -p "$scratch/icons" "$scratch/corpus"
mapfile -t found < <(find /usr/share/icons -name '*.svg' -type f 2>/dev/null | sort)
[ ${#found[@]} -gt 0 ] || { echo "batch.sh: no SVG icons under /usr/share/icons" >&2; exit 1; }
for i in $(seq 0 499); do cp "${found[$((i % ${#found[@]}))]}" "$scratch/icons/$(printf %03d "$i").svg"; done
cp "$build"/bench-corpus/*.svg "$scratch/corpus/"

# tool SET JOBS: seconds for the whole set.
# tool SET JOBS [WIDTH...]: the set converted (WIDTH: -w 256, or nothing for the files' own size).
glyphora() { "$host" convert "$2" -o "$scratch/out" -j "$3" "${@:4}" >/dev/null 2>&1 || true; }
rsvg_loop() { for f in "$2"/*.svg; do rsvg-convert "${@:4}" "$f" -o "$scratch/out/$(basename "$f").png" 2>/dev/null || true; done; }
rsvg_batch() { find "$2" -name '*.svg' -print0 | xargs -0 -P "$3" -I{} sh -c 'f=$1 o=$2; shift 2; rsvg-convert "$@" "$f" -o "$o/$(basename "$f").png" 2>/dev/null || true' _ {} "$scratch/out" "${@:4}"; }
resvg_loop() { for f in "$2"/*.svg; do resvg "${@:4}" "$f" "$scratch/out/$(basename "$f").png" 2>/dev/null || true; done; }
resvg_batch() { find "$2" -name '*.svg' -print0 | xargs -0 -P "$3" -I{} sh -c 'f=$1 o=$2; shift 2; resvg "$@" "$f" "$o/$(basename "$f").png" 2>/dev/null || true' _ {} "$scratch/out" "${@:4}"; }

rate() { # NAME FUNCTION SET JOBS [WIDTH...]
    rm -rf "$scratch/out" && mkdir -p "$scratch/out"
    local files start end
    files=$(find "$3" -name '*.svg' | wc -l)
    start=$(date +%s.%N)
    "$2" "$1" "$3" "$4" "${@:5}"
    end=$(date +%s.%N)
    local made
    made=$(find "$scratch/out" -name '*.png' | wc -l)
    awk -v n="$files" -v s="$start" -v e="$end" -v m="$made" 'BEGIN { printf "%.1f (%d/%d)", n / (e - s), m, n }'
}

rows=("glyphora-host convert -j 1|glyphora|1" "glyphora-host convert -j $cores|glyphora|$cores"
      "rsvg-convert, a loop|rsvg_loop|1" "rsvg-convert, a process per file, -P $cores|rsvg_batch|$cores")
if command -v resvg >/dev/null; then
    rows+=("resvg, a loop|resvg_loop|1" "resvg, a process per file, -P $cores|resvg_batch|$cores")
fi
echo "files per second (PNG files made / files), $cores cores"
echo
echo "| tool | 500 icons, own size | 500 icons, 256 wide | corpus ($(ls "$scratch/corpus" | wc -l) files), 256 wide |"
echo "|---|---|---|---|"
for row in "${rows[@]}"; do
    IFS='|' read -r name fn jobs <<<"$row"
    echo "| $name | $(rate "$name" "$fn" "$scratch/icons" "$jobs") | $(rate "$name" "$fn" "$scratch/icons" "$jobs" -w 256) |" \
         "$(rate "$name" "$fn" "$scratch/corpus" "$jobs" -w 256) |"
done
