#!/usr/bin/env bash
# tumbler, headless on a private D-Bus session, makes thumbnails through the installed
# glyphora-thumbnailer (its desktop-thumbnailer plug-in reads the .thumbnailer file; tumbler runs
# thumbnailers without a sandbox, so any scratch prefix does).
#   tumbler.sh BUILD DATA
set -euo pipefail
build=$1 data=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
tumblerd=$(compgen -G '/usr/lib/*/tumbler-1/tumblerd' | head -n1 || true)
[ -n "$tumblerd" ] || skip "no tumbler"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (Debian's dbus-daemon)"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/prefix
cmake --install "$build" --prefix "$prefix" >"$stage/install.log" || { cat "$stage/install.log" >&2; exit 1; }
# Only this prefix's thumbnailers, with the system's MIME database (tumbler reads the files back
# with GdkPixbuf, which tells a PNG by it).
ln -s /usr/share/mime "$prefix/share/mime"
# Only the desktop-thumbnailer plug-in: the others would take SVG files themselves.
mkdir -p "$stage/config/tumbler" "$stage/cache" "$stage/data"
awk '/^\[/ { section = $0 } /^Disabled=/ { $0 = "Disabled=" (section == "[DesktopThumbnailer]" ? "false" : "true") } { print }' \
    /etc/xdg/tumbler/tumbler.rc >"$stage/config/tumbler/tumbler.rc"
export XDG_CONFIG_HOME=$stage/config XDG_DATA_DIRS=$prefix/share XDG_DATA_HOME=$stage/data XDG_CACHE_HOME=$stage/cache
export GLYPHORA_ENGINE_TIMEOUT_MS=1000
# tumblerd ends with the session bus.
dbus-run-session -- bash -c '"$1" 2>"$3/tumblerd.log" & sleep 1; /usr/bin/python3 "$2/tumbler.py" "$4" "$3"' \
    _ "$tumblerd" "$here" "$stage" "$data"
