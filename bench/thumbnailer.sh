#!/usr/bin/env bash
# Thumbnails as GNOME's thumbnail factory has them made (a fresh process per file, in its
# bubblewrap sandbox, at the large size, 256): glyphora-thumbnailer against Debian's
# gdk-pixbuf-thumbnailer (librsvg), per file over a set of 50 files and on a 16 x 16 icon.
# Rounds interleave the thumbnailers; each figure is the median of its rounds. A benchmark only:
# nothing here is a test.
#   bench/thumbnailer.sh [BUILD [OTHER_BIN...]]
#     BUILD      the build tree (default build/): its bin/ is timed, its bench-corpus gives the
#                files (bench/build-corpus.sh makes it)
#     OTHER_BIN  more folders holding glyphora-thumbnailer and the module (an older build's bin/),
#                timed as rows of their own
#   ROUNDS=3 ICON_REPEATS=10 in the environment change the rounds and the icon's repeats.
# The factory's sandbox shows only /usr of this machine, so the thumbnailers go into a scratch
# folder under /usr/local (removed afterwards): it needs the right to write there.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift $(($# > 0 ? 1 : 0))
rounds=${ROUNDS:-3} repeats=${ICON_REPEATS:-10}
die() { echo "thumbnailer.sh: $*" >&2; exit 1; }
[ -x "$build/bin/glyphora-thumbnailer" ] || die "build glyphora-thumbnailer first ($build/bin)"
[ -d "$build/bench-corpus" ] || die "run bench/build-corpus.sh $build/bench-corpus first"
[ -x /usr/bin/bwrap ] || die "bubblewrap is missing"
[ -x /usr/bin/gdk-pixbuf-thumbnailer ] || die "gdk-pixbuf-thumbnailer is missing (Debian's libgdk-pixbuf2.0-bin)"
/usr/bin/python3 -c 'import gi; gi.require_version("GnomeDesktop", "3.0")' 2>/dev/null ||
    die "no GNOME desktop library for python3 (gir1.2-gnomedesktop-3.0, python3-gi)"
[ -w /usr/local ] || die "cannot write /usr/local"

scratch=$(mktemp -d)
prefix=$(mktemp -d /usr/local/glyphora-bench.XXXXXX)
trap 'rm -rf "$scratch" "$prefix"' EXIT
chmod 755 "$prefix"

# The set: the corpus, then icons of the machine's themes up to 50 files; and a 16 x 16 icon.
mapfile -t set < <(ls "$build"/bench-corpus/*.svg | head -n 50)
mapfile -t icons < <(find /usr/share/icons -name '*.svg' -type f 2>/dev/null | sort | head -n $((50 - ${#set[@]})))
mkdir -p "$scratch/set"
for f in "${set[@]}" "${icons[@]}"; do cp "$f" "$scratch/set/$(printf %02d "$(ls "$scratch/set" | wc -l)")-$(basename "$f")"; done
files=("$scratch"/set/*)
icon=$top/tests/desktop/data/icon.svg

# One data folder per thumbnailer, naming it alone for SVG files.
tools=() names=()
add_glyphora() { # NAME BIN
    local at=$prefix/${#tools[@]}
    mkdir -p "$at/lib" "$at/share/thumbnailers"
    cp -a "$2"/glyphora.so "$2"/libglyphora-platform.so "$2"/libglyphora-svg.so "$2"/libglyphora-help.so \
          "$2"/libglyphora-gtk.so "$2"/glyphora-svg-worker "$2"/glyphora-thumbnailer "$2"/thumbnailer-fonts.conf "$at/lib/"
    printf '[Thumbnailer Entry]\nExec=%s -s %%s %%u %%o\nMimeType=image/svg+xml;image/svg+xml-compressed;\n' \
        "$at/lib/glyphora-thumbnailer" >"$at/share/thumbnailers/glyphora.thumbnailer"
    tools+=("$at/share") names+=("$1")
}
add_glyphora "glyphora-thumbnailer ($build/bin)" "$build/bin"
for other in "$@"; do add_glyphora "glyphora-thumbnailer ($(cd "$other" && pwd))" "$other"; done
mkdir -p "$prefix/gdk/share/thumbnailers"
cp /usr/share/thumbnailers/librsvg.thumbnailer "$prefix/gdk/share/thumbnailers/"
# GdkPixbuf tells an SVG file by the MIME database of the data folders.
ln -s /usr/share/mime "$prefix/gdk/share/mime"
tools+=("$prefix/gdk/share") names+=("gdk-pixbuf-thumbnailer (librsvg)")

mkdir -p "$scratch/home" "$scratch/cache" "$scratch/data"
factory() { # DATA_DIR REPEATS FILE...
    env -u FONTCONFIG_FILE XDG_DATA_DIRS="$1" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
        HOME="$scratch/home" GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas GSETTINGS_BACKEND=memory \
        /usr/bin/python3 "$top/bench/thumbnail-factory.py" large "$2" "${@:3}"
}

for round in $(seq "$rounds"); do
    for i in "${!tools[@]}"; do
        factory "${tools[$i]}" 1 "${files[@]}" >"$scratch/set-$i-$round.tsv"
        factory "${tools[$i]}" "$repeats" "$icon" >"$scratch/icon-$i-$round.tsv"
    done
done

echo "GNOME's thumbnail factory, large (256), bubblewrap; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians of $rounds interleaved rounds; the icon: the median of $repeats in each round"
echo
echo "| thumbnailer | ${#files[@]} files: ms per file | made | 16 x 16 icon: ms | per file ÷ gdk-pixbuf | icon ÷ gdk-pixbuf |"
echo "|---|---|---|---|---|---|"
last=$((${#tools[@]} - 1))
summary() { # INDEX: "per-file icon made"
    local per icon made
    per=$(for r in $(seq "$rounds"); do awk -F'\t' '{ s += $1 } END { printf "%.2f\n", s / NR }' "$scratch/set-$1-$r.tsv"; done |
          sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    icon=$(for r in $(seq "$rounds"); do cut -f1 "$scratch/icon-$1-$r.tsv"; done |
           sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    made=$(awk -F'\t' '{ m += $2 } END { print m "/" NR }' "$scratch/set-$1-1.tsv")
    echo "$per $icon $made"
}
read -r gdk_per gdk_icon _ <<<"$(summary "$last")"
for i in "${!tools[@]}"; do
    read -r per icon made <<<"$(summary "$i")"
    awk -v n="${names[$i]}" -v p="$per" -v i="$icon" -v m="$made" -v gp="$gdk_per" -v gi="$gdk_icon" \
        'BEGIN { printf "| %s | %.1f | %s | %.1f | %.2f× | %.2f× |\n", n, p, m, i, p / gp, i / gi }'
done
