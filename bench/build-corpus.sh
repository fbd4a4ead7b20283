#!/bin/sh
# Builds the benchmark corpus listed in corpus.tsv (next to this script) from Debian packages,
# without installing them: apt-get download, dpkg-deb -x, copy the listed file under its listed
# name, gunzip .svgz files. Safe to run again: files already present are kept, and each package
# is downloaded at most once per run. A package that cannot be fetched is reported and skipped.
#
# usage: build-corpus.sh [OUTDIR]      (default: build/bench-corpus at the top of the source tree)
set -u

here=$(cd "$(dirname "$0")" && pwd)
list="$here/corpus.tsv"
out=${1:-"$here/../build/bench-corpus"}

mkdir -p "$out" || { echo "build-corpus: cannot create $out" >&2; exit 1; }
out=$(cd "$out" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/glyphora-corpus.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM

# Name and class of every file, for the benchmark's per-class report.
grep -v '^#' "$list" | awk -F '\t' 'NF >= 5 { print $1 "\t" $5 }' > "$out/classes.tsv"

# Work package by package so each .deb is fetched and unpacked once.
for pkg in $(grep -v '^#' "$list" | awk -F '\t' 'NF >= 5 { print $2 }' | sort -u); do
    missing=$(grep -v '^#' "$list" | awk -F '\t' -v p="$pkg" -v d="$out" \
        '$2 == p { f = d "/" $1; if ((getline line < f) <= 0) print $1; close(f) }')
    [ -n "$missing" ] || continue
    dir="$scratch/$pkg"
    mkdir -p "$dir/root"
    if ! (cd "$dir" && apt-get download "$pkg" >"$dir/log" 2>&1); then
        echo "build-corpus: skipping package $pkg: apt-get download failed:" >&2
        sed 's/^/    /' "$dir/log" >&2
        continue
    fi
    if ! dpkg-deb -x "$dir"/*.deb "$dir/root" 2>"$dir/log"; then
        echo "build-corpus: skipping package $pkg: dpkg-deb -x failed:" >&2
        sed 's/^/    /' "$dir/log" >&2
        continue
    fi
    grep -v '^#' "$list" | awk -F '\t' -v p="$pkg" '$2 == p { print $1 "\t" $3 }' |
    while IFS="$(printf '\t')" read -r name path; do
        echo "$missing" | grep -qxF "$name" || continue
        src="$dir/root/$path"
        if [ ! -f "$src" ]; then
            echo "build-corpus: $pkg has no $path; $name skipped" >&2
            continue
        fi
        case "$path" in
            *.svgz) gunzip -c "$src" > "$out/$name.tmp" ;;
            *) cp "$src" "$out/$name.tmp" ;;
        esac && mv "$out/$name.tmp" "$out/$name" && echo "build-corpus: $name"
    done
    rm -rf "$dir"
done

total=$(grep -v '^#' "$list" | awk -F '\t' 'NF >= 5' | wc -l)
have=0
for name in $(grep -v '^#' "$list" | awk -F '\t' 'NF >= 5 { print $1 }'); do
    [ -s "$out/$name" ] && have=$((have + 1))
done
echo "build-corpus: $have of $total files in $out"
[ "$have" -eq "$total" ]
