#!/bin/sh
# Builds the folder of icons the gallery benchmark browses: up to 500 SVG icons of Debian's
# Adwaita icon theme, fetched with apt-get download and unpacked, never installed. Files already
# there are kept.
#
# usage: build-gallery.sh [OUTDIR] [COUNT]     (default: build/bench-icons, 500)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../build/bench-icons"}
count=${2:-500}
mkdir -p "$out"
if [ "$(find "$out" -name '*.svg' | wc -l)" -ge "$count" ]; then
    exit 0
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/glyphora-gallery.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
(cd "$scratch" && apt-get download adwaita-icon-theme >/dev/null)
dpkg-deb -x "$scratch"/adwaita-icon-theme_*.deb "$scratch/root"
find "$scratch/root/usr/share/icons/Adwaita" -name '*.svg' -type f | sort | head -n "$count" |
while read -r file; do
    # One flat folder; the theme's folders become part of the name.
    name=$(echo "${file#"$scratch/root/usr/share/icons/Adwaita/"}" | tr '/' '_')
    cp "$file" "$out/$name"
done
echo "build-gallery: $(find "$out" -name '*.svg' | wc -l) icons in $out"
