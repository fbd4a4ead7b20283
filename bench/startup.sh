#!/usr/bin/env bash
# The cold start of a host: a fresh glyphora-host process per run, from loading the module and
# IDP_Init to its first page (a page of shapes, and one of text, whose faces are had from their
# files; with more fonts installed the configuration may choose other faces for it), with the
# machine's fonts and with many more (the machine's and Noto's core and extra families, about
# 1800 files, unpacked into a scratch folder, never installed). The font sets' runs are
# interleaved, so a change of the machine's load falls on both; the load is printed.
#   bench/startup.sh BINDIR [RUNS] [SCRATCH]
# BINDIR: a build's bin/ (glyphora-host and the module), or several separated by ':' to compare
# builds, each measured in the same interleaved rounds. RUNS: rounds (30). SCRATCH: where the
# fonts are unpacked and their cache kept (a folder of its own in the temporary folder), reused
# by later runs. Needs apt-get (download only) and dpkg-deb, fc-cache.
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: bench/startup.sh BINDIR[:BINDIR...] [RUNS] [SCRATCH]" >&2
    exit 2
fi
IFS=: read -r -a bins <<<"$1"
for bin in "${bins[@]}"; do
    [ -x "$bin/glyphora-host" ] || { echo "startup.sh: no glyphora-host in $bin" >&2; exit 2; }
done
runs=${2:-30}
scratch=${3:-${TMPDIR:-/tmp}/glyphora-startup-fonts}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

# Many fonts: the packages' files unpacked here, as a desktop with them installed has them.
if ! [ -d "$scratch/root/usr/share/fonts" ]; then
    (cd "$scratch" && apt-get download fonts-noto-core fonts-noto-extra >/dev/null)
    for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$scratch/root"; done
fi
cat >"$scratch/many.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$scratch/root/usr/share/fonts</dir>
  <cachedir>$scratch/cache</cachedir>
</fontconfig>
CONF
# Its cache made once, as a desktop has it.
[ -d "$scratch/cache" ] || FONTCONFIG_FILE="$scratch/many.conf" fc-cache >/dev/null
machine_fonts=$(fc-list | wc -l)
many_fonts=$(FONTCONFIG_FILE="$scratch/many.conf" fc-list | wc -l)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/text.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="240" height="60">
  <rect width="240" height="60" fill="#fff"/>
  <text x="8" y="24" font-family="sans-serif" font-size="16">First page, 1st try</text>
  <text x="8" y="48" font-family="serif" font-style="italic" font-size="16">Ærøskøbing — Ωμέγα</text>
</svg>
SVG
cat >"$work/shapes.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="240" height="60">
  <rect width="240" height="60" fill="#fff"/><circle cx="30" cy="30" r="20" fill="#c00"/>
</svg>
SVG

now_us() { local t; t=$(date +%s%N); echo $((t / 1000)); }
# One cold start: a new host process, its own engine processes, the first page decoded.
one() { # BIN CONF PAGE
    local start end
    start=$(now_us)
    if [ "$2" = machine ]; then
        "$1/glyphora-host" decode "$work/$3.svg" -o "$work/out.bmp" >/dev/null 2>&1
    else
        FONTCONFIG_FILE="$scratch/many.conf" "$1/glyphora-host" decode "$work/$3.svg" -o "$work/out.bmp" >/dev/null 2>&1
    fi
    end=$(now_us)
    echo $((end - start))
}

echo "load before: $(uptime)"
echo "fonts: $machine_fonts (machine), $many_fonts (machine and Noto core and extra)"
declare -A times
for ((round = 0; round < runs; ++round)); do
    for bin in "${bins[@]}"; do
        for page in shapes text; do
            for conf in machine many; do
                times["$bin|$page|$conf"]+="$(one "$bin" "$conf" "$page") "
            done
        done
    done
done
echo "load after: $(uptime)"
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000 }'; }
echo "cold start to the first page, ms (median of $runs)"
printf "%-50s %-7s %12s %12s %12s\n" "build" "page" "$machine_fonts fonts" "$many_fonts fonts" "difference"
for bin in "${bins[@]}"; do
    for page in shapes text; do
        a=$(echo "${times["$bin|$page|machine"]}" | median)
        b=$(echo "${times["$bin|$page|many"]}" | median)
        printf "%-50s %-7s %12s %12s %12s\n" "$bin" "$page" "$a" "$b" \
            "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%+.1f", b - a }')"
    done
done
