#!/usr/bin/env bash
# Batch conversion: files per second of `glyphora-host convert` against rsvg-convert (run in a
# loop, and as a batch of one process per file) and, when it is on PATH, resvg's command line
# (the same two ways), on one core and on all of them. Every tool draws each file 256 pixels wide
# (the height to match), and the icons also at their own size, into a PNG with its transparency.
# Rounds interleave the tools; each figure is the median of its rounds. A benchmark only: nothing
# here is a test.
#   bench/batch.sh [BUILD [OTHER_BIN...]]
#     BUILD      the build tree (default build/); the corpus is BUILD/bench-corpus
#                (bench/build-corpus.sh makes it)
#     OTHER_BIN  more folders holding glyphora-host and the module (an older build's bin/), timed
#                as rows of their own
#   ROUNDS=3 in the environment changes the rounds.
# The icon set is 500 SVG files from the machine's /usr/share/icons (repeated when it holds fewer).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift $(($# > 0 ? 1 : 0))
rounds=${ROUNDS:-3}
cores=$(nproc)
[ -x "$build/bin/glyphora-host" ] || { echo "batch.sh: build glyphora-host first ($build/bin)" >&2; exit 1; }
[ -d "$build/bench-corpus" ] || { echo "batch.sh: run bench/build-corpus.sh $build/bench-corpus first" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "batch.sh: rsvg-convert is missing (Debian's librsvg2-bin)" >&2; exit 1; }
hosts=("$build/bin/glyphora-host")
for other in "$@"; do
    [ -x "$other/glyphora-host" ] || { echo "batch.sh: no glyphora-host in $other" >&2; exit 1; }
    hosts+=("$(cd "$other" && pwd)/glyphora-host")
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config

mkdir -p "$scratch/icons" "$scratch/corpus"
mapfile -t found < <(find /usr/share/icons -name '*.svg' -type f 2>/dev/null | sort)
[ ${#found[@]} -gt 0 ] || { echo "batch.sh: no SVG icons under /usr/share/icons" >&2; exit 1; }
for i in $(seq 0 499); do cp "${found[$((i % ${#found[@]}))]}" "$scratch/icons/$(printf %03d "$i").svg"; done
cp "$build"/bench-corpus/*.svg "$scratch/corpus/"

# tool SET JOBS [WIDTH...]: the set converted (WIDTH: -w 256, or nothing for the files' own size).
glyphora() { "$1" convert "$2" -o "$scratch/out" -j "$3" "${@:4}" >/dev/null 2>&1 || true; }
rsvg_loop() { for f in "$2"/*.svg; do rsvg-convert "${@:4}" "$f" -o "$scratch/out/$(basename "$f").png" 2>/dev/null || true; done; }
rsvg_batch() { find "$2" -name '*.svg' -print0 | xargs -0 -P "$3" -I{} sh -c 'f=$1 o=$2; shift 2; rsvg-convert "$@" "$f" -o "$o/$(basename "$f").png" 2>/dev/null || true' _ {} "$scratch/out" "${@:4}"; }
resvg_loop() { for f in "$2"/*.svg; do resvg "${@:4}" "$f" "$scratch/out/$(basename "$f").png" 2>/dev/null || true; done; }
resvg_batch() { find "$2" -name '*.svg' -print0 | xargs -0 -P "$3" -I{} sh -c 'f=$1 o=$2; shift 2; resvg "$@" "$f" "$o/$(basename "$f").png" 2>/dev/null || true' _ {} "$scratch/out" "${@:4}"; }

rate() { # ARG FUNCTION SET JOBS [WIDTH...]: "files-per-second made"
    rm -rf "$scratch/out" && mkdir -p "$scratch/out"
    local files start end made
    files=$(find "$3" -name '*.svg' | wc -l)
    start=$(date +%s.%N)
    "$2" "$1" "$3" "$4" "${@:5}"
    end=$(date +%s.%N)
    made=$(find "$scratch/out" -name '*.png' | wc -l)
    awk -v n="$files" -v s="$start" -v e="$end" -v m="$made" 'BEGIN { printf "%.2f %d/%d\n", n / (e - s), m, n }'
}

rows=() # NAME|FUNCTION|ARG|JOBS
for h in "${hosts[@]}"; do
    label=glyphora-host
    [ ${#hosts[@]} -gt 1 ] && label="glyphora-host ($(dirname "$h"))"
    rows+=("$label convert -j 1|glyphora|$h|1" "$label convert -j $cores|glyphora|$h|$cores")
done
rows+=("rsvg-convert, a loop|rsvg_loop|-|1" "rsvg-convert, a process per file, -P $cores|rsvg_batch|-|$cores")
if command -v resvg >/dev/null; then
    rows+=("resvg, a loop|resvg_loop|-|1" "resvg, a process per file, -P $cores|resvg_batch|-|$cores")
fi
columns=("icons|" "icons|-w 256" "corpus|-w 256")

for round in $(seq "$rounds"); do
    for r in "${!rows[@]}"; do
        IFS='|' read -r _ fn arg jobs <<<"${rows[$r]}"
        for c in "${!columns[@]}"; do
            IFS='|' read -r set width <<<"${columns[$c]}"
            # shellcheck disable=SC2086 # the width is two words or none
            rate "$arg" "$fn" "$scratch/$set" "$jobs" $width >>"$scratch/cell-$r-$c"
        done
    done
done
median() { sort -n -k1,1 "$1" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }

echo "files per second (PNG files made / files), $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds interleaved rounds"
echo
echo "| tool | 500 icons, own size | 500 icons, 256 wide | corpus ($(ls "$scratch/corpus" | wc -l) files), 256 wide |"
echo "|---|---|---|---|"
for r in "${!rows[@]}"; do
    line="| ${rows[$r]%%|*} |"
    for c in "${!columns[@]}"; do
        read -r speed made <<<"$(median "$scratch/cell-$r-$c")"
        line+=" $speed ($made) |"
    done
    echo "$line"
done

# Each host's convert on all cores against the other tools on all cores.
echo
echo "| ratio (files per second) | 500 icons, own size | 500 icons, 256 wide | corpus, 256 wide |"
echo "|---|---|---|---|"
for g in "${!rows[@]}"; do
    [[ ${rows[$g]} == *"|glyphora|"*"|$cores" ]] || continue
    for p in "${!rows[@]}"; do
        [[ ${rows[$p]} == *"_batch|-|$cores" ]] || continue
        line="| ${rows[$g]%%|*} ÷ ${rows[$p]%%|*} |"
        for c in "${!columns[@]}"; do
            read -r ours _ <<<"$(median "$scratch/cell-$g-$c")"
            read -r theirs _ <<<"$(median "$scratch/cell-$p-$c")"
            line+=" $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f×", a / b }') |"
        done
        echo "$line"
    done
done
