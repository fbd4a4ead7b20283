#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR and decodes the sample through the installed copy only:
# the host from the installed bindir, and the module and all it loads from the installed folder,
# nothing from the build tree. Then opens a help topic from the installed help file, and builds a
# small host against the installed headers and pkg-config file, which loads the module it names
# and calls the platform library's host calls by their names.
#   install-and-decode.sh BUILD PREFIX LIBDIR BINDIR SAMPLE CXX
set -euo pipefail
build=$1 prefix=$2 libdir=$3 bindir=$4 sample=$5 cxx=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
export XDG_CONFIG_HOME=$stage/config
fail() { echo "install-and-decode: $*" >&2; exit 1; }

DESTDIR=$stage/root cmake --install "$build" >"$stage/install.log" || { cat "$stage/install.log" >&2; fail "the install failed"; }
root=$stage/root$prefix
moduledir=$root/$libdir/glyphora

echo "== installed"
(cd "$stage/root" && find . ! -type d | sort)
stray=$(cd "$stage/root" && find . ! -type d | grep -Ei 'test|bench|fuzz|probe' || true)
[ -z "$stray" ] || fail "test, benchmark or fuzzing files installed: $stray"

# A search path into the build tree would let the installed copy load the build's libraries.
for file in "$moduledir"/*; do
    if readelf -h "$file" >/dev/null 2>&1; then
        paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
        [ -z "$paths" ] || [ "$paths" = '$ORIGIN' ] || fail "$(basename "$file") searches $paths"
    fi
done

echo "== decoding through $bindir/glyphora-host"
LD_DEBUG=files LD_DEBUG_OUTPUT=$stage/loads "$root/$bindir/glyphora-host" decode "$sample" -o "$stage/installed.png" --mode 1 ||
    fail "the installed host did not decode the sample"
# Every object of ours that the host's process loaded (the engine's client starts the worker from
# its own folder) comes from the installed folder.
ours=$(cat "$stage"/loads.* | grep -o '/[^ ]*glyphora[^ ]*\.so' | sort -u)
echo "$ours"
for module in glyphora.so libglyphora-platform.so libglyphora-svg.so; do
    grep -qx "$moduledir/$module" <<<"$ours" || fail "$module was not loaded from $moduledir"
done
! grep -v "^$moduledir/" <<<"$ours" || fail "libraries loaded from outside the installed folder"
"$build/bin/glyphora-host" decode "$sample" -o "$stage/built.png" --mode 1 >/dev/null
cmp "$stage/installed.png" "$stage/built.png" || fail "the installed copy decodes the sample differently"

echo "== the thumbnailer and its entry for file managers"
entry=$root/share/thumbnailers/glyphora.thumbnailer
[ -f "$entry" ] || fail "no $entry"
cat "$entry"
grep -qx "Exec=$prefix/$bindir/glyphora-thumbnailer -s %s %u %o" "$entry" ||
    fail "the entry does not run the installed thumbnailer at $prefix/$bindir"
grep -qx 'MimeType=image/svg+xml;image/svg+xml-compressed;' "$entry" || fail "the entry's MIME types"
[ -f "$moduledir/thumbnailer-fonts.conf" ] || fail "no thumbnailer-fonts.conf beside the thumbnailer"
"$root/$bindir/glyphora-thumbnailer" -s 96 "file://$sample" "$stage/thumb.png" ||
    fail "the installed thumbnailer made no thumbnail"
# A PNG with alpha (colour type 6), its longer side 96.
header=$(od -An -tx1 -j16 -N10 "$stage/thumb.png" | tr -d ' \n')
width=$((16#${header:0:8})) height=$((16#${header:8:8}))
[ "${header:18:2}" = 06 ] || fail "the thumbnail has no alpha channel"
[ "$width" -eq 96 ] || [ "$height" -eq 96 ] || fail "thumbnail of $width x $height for -s 96"
[ "$width" -le 96 ] && [ "$height" -le 96 ] || fail "thumbnail of $width x $height for -s 96"

echo "== a help topic from the installed help file"
# A viewer that records the page it was given, as the desktop's browser would open it, and keeps
# a copy: the pages are removed once it has ended.
printf '#!/bin/sh\ncp "$1" "$0.page" && printf "%%s\\n" "$1" >"$0.partial" && mv "$0.partial" "$0.out"\n' >"$stage/viewer"
chmod +x "$stage/viewer"
GLYPHORA_HELP_VIEWER=$stage/viewer XDG_RUNTIME_DIR=$stage "$root/$bindir/glyphora-host" help-topic 1
for _ in $(seq 100); do [ -e "$stage/viewer.out" ] && break; sleep 0.1; done
[ -e "$stage/viewer.out" ] || fail "the help viewer was not started"
grep -q '<title>Using the Glyphora SVG plug-in</title>' "$stage/viewer.page" ||
    fail "the viewer was not given the page on using the plug-in"
pages=$(dirname "$(cat "$stage/viewer.out")")
for _ in $(seq 100); do [ -e "$pages" ] || break; sleep 0.1; done
[ ! -e "$pages" ] || fail "the help's pages outlive their viewer"

echo "== a host built against the installed header and pkg-config file"
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
pc() { pkg-config --define-variable=prefix="$root" "$@" glyphora; }
# shellcheck disable=SC2046
"$cxx" -std=c++20 -Wall -Wextra -Werror $(pc --cflags) -o "$stage/uses-header" "$here/UsesInstalledHeader.cpp" -ldl
# A page of turbulence the engine needs seconds for, given one.
printf '%s\n' '<svg xmlns="http://www.w3.org/2000/svg" width="4000" height="4000">' \
    '<filter id="f" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.05" numOctaves="8"/></filter>' \
    '<rect width="4000" height="4000" filter="url(#f)"/></svg>' >"$stage/slow.svg"
GLYPHORA_ENGINE_TIMEOUT_MS=1000 "$stage/uses-header" "$(pc --variable=module)" "$sample" "$stage/slow.svg"
