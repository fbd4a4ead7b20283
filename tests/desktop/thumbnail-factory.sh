#!/usr/bin/env bash
# GNOME's thumbnail factory (gnome-desktop, through python3-gi) makes thumbnails through the
# installed glyphora-thumbnailer, in the bubblewrap sandbox it gives every thumbnailer: read-only
# /usr, no /etc/fonts, the input file, an output folder, no network, its own seccomp filter.
#   thumbnail-factory.sh BUILD DATA
# The sandbox shows only /usr of this machine, so the scratch install goes under /usr/local (and
# is removed afterwards); without the right to write there the test is skipped.
set -euo pipefail
build=$1 data=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ -x /usr/bin/bwrap ] || skip "no bubblewrap (Debian's bubblewrap)"
/usr/bin/python3 -c 'import gi; gi.require_version("GnomeDesktop", "3.0")' 2>/dev/null ||
    skip "no GNOME desktop library for python3 (gir1.2-gnomedesktop-3.0, python3-gi)"
[ -w /usr/local ] || skip "cannot write /usr/local"

prefix=$(mktemp -d /usr/local/glyphora-test.XXXXXX)
stage=$(mktemp -d)
marker=$(mktemp /var/tmp/glyphora-outside.XXXXXX)
trap 'rm -rf "$prefix" "$stage" "$marker"' EXIT
chmod 755 "$prefix"
cmake --install "$build" --prefix "$prefix" >"$stage/install.log" || { cat "$stage/install.log" >&2; exit 1; }
cat "$prefix/share/thumbnailers/glyphora.thumbnailer"

# A thumbnailer for PNG files that works only where it cannot see this machine's /var/tmp and
# PID 1 is bubblewrap.
cat >"$prefix/bin/sandbox-probe" <<PROBE
#!/bin/sh
[ "\$(cat /proc/1/comm)" = bwrap ] && [ ! -e "$marker" ] && cp "\$1" "\$2"
PROBE
chmod 755 "$prefix/bin/sandbox-probe"
printf '[Thumbnailer Entry]\nExec=%s %%i %%o\nMimeType=image/png;\n' "$prefix/bin/sandbox-probe" \
    >"$prefix/share/thumbnailers/sandbox-probe.thumbnailer"

mkdir -p "$stage/data-home" "$stage/cache" "$stage/home"
# Only the thumbnailers of the scratch install; the factory's settings from the system's schemas,
# kept in memory. Fonts as the machine has them: the sandbox decides what is seen.
env -u FONTCONFIG_FILE XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$stage/data-home" \
    XDG_CACHE_HOME="$stage/cache" HOME="$stage/home" \
    GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas GSETTINGS_BACKEND=memory \
    GLYPHORA_ENGINE_TIMEOUT_MS=1000 \
    /usr/bin/python3 "$here/factory.py" "$data" "$stage"
