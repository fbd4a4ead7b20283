#!/usr/bin/env bash
# The Wine session the Windows tests run in, kept in a folder of the build tree:
#   wine-session.sh DIR start     a new prefix in DIR/prefix, a private Xvfb display, and a
#                                 persistent wineserver (so each test does not wait for one to
#                                 start and stop, and no background process holds CTest's output)
#   wine-session.sh DIR run PROGRAM.exe ARGS...
#   wine-session.sh DIR stop      ends the wineserver and the display
set -euo pipefail

dir=$1
command=$2
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers (the tests need neither), and no debugger: a crash ends the
# program at once instead of waiting in winedbg.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

case "$command" in
start)
    "$0" "$dir" stop || true
    rm -rf "$WINEPREFIX" "$dir/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 100); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=:$(tr -d '\n' <"$dir/display")
    export DISPLAY
    mkdir -p "$WINEPREFIX"
    wineserver -p >/dev/null 2>&1 </dev/null
    wineboot -i >/dev/null 2>&1 </dev/null
    # wineboot returns while its services still start; the prefix is whole once they are idle.
    wine reg query 'HKCU\Software' >/dev/null 2>&1 </dev/null
    echo "Wine $(wine --version) prefix in $WINEPREFIX, display $DISPLAY"
    ;;
run)
    DISPLAY=:$(tr -d '\n' <"$dir/display")
    export DISPLAY
    # Wine's own background processes write nothing into the caller's output.
    exec wine "$@" 2>&1
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    if [ -s "$dir/xvfb.pid" ]; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
        rm -f "$dir/xvfb.pid"
    fi
    ;;
*)
    echo "usage: wine-session.sh DIR start|run|stop" >&2
    exit 2
    ;;
esac
