#!/usr/bin/env bash
# tumbler, headless on a private D-Bus session, makes thumbnails through the installed
# glyphora-thumbnailer (its desktop-thumbnailer plug-in reads the .thumbnailer file; tumbler runs
# thumbnailers without a sandbox, so any scratch prefix does). Twice, with a fresh cache each time:
#   default       Debian's tumbler.rc as installed (/etc/xdg), every plug-in loaded: the entry's
#                 own priority must put it before tumbler's plug-in for GdkPixbuf's images
#   desktop-only  every plug-in but the desktop thumbnailers disabled, so a file ours fails on
#                 gets no thumbnail from anyone else
#   tumbler.sh BUILD DATA
set -euo pipefail
build=$1 data=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
tumblerd=$(compgen -G '/usr/lib/*/tumbler-1/tumblerd' | head -n1 || true)
[ -n "$tumblerd" ] || skip "no tumbler"
[ -f /etc/xdg/tumbler/tumbler.rc ] || skip "no /etc/xdg/tumbler/tumbler.rc (Debian's tumbler)"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (Debian's dbus-daemon)"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/prefix
cmake --install "$build" --prefix "$prefix" >"$stage/install.log" || { cat "$stage/install.log" >&2; exit 1; }
cat "$prefix/share/thumbnailers/glyphora.thumbnailer"
# Only this prefix's thumbnailers, with the system's MIME database (tumbler reads the files back
# with GdkPixbuf, which tells a PNG by it).
ln -s /usr/share/mime "$prefix/share/mime"
mkdir -p "$stage/default/config" "$stage/desktop-only/config/tumbler"
awk '/^\[/ { section = $0 } /^Disabled=/ { $0 = "Disabled=" (section == "[DesktopThumbnailer]" ? "false" : "true") } { print }' \
    /etc/xdg/tumbler/tumbler.rc >"$stage/desktop-only/config/tumbler/tumbler.rc"
export XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=$prefix/share GLYPHORA_ENGINE_TIMEOUT_MS=1000
status=0
for configuration in default desktop-only; do
    echo "== tumbler, $configuration configuration"
    run=$stage/$configuration
    mkdir -p "$run/cache" "$run/data"
    # tumblerd ends with the session bus; the client waits for its name on the bus.
    XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache \
        dbus-run-session -- bash -c '"$1" 2>"$3/tumblerd.log" & /usr/bin/python3 "$2/tumbler.py" "$4" "$3" "$5" "$6"' \
        _ "$tumblerd" "$here" "$run" "$data" "$configuration" "$prefix/bin/glyphora-thumbnailer" || status=1
done
exit $status
