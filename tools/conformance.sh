#!/usr/bin/env bash
# Builds the module and the conformance program, then decodes resvg's test suite through the
# module's exports and prints the pass counts per category (tests/conformance/README.md).
#   tools/conformance.sh [SUITE_DIR] [glyphora-conformance options...]
# SUITE_DIR holds the suite's tests/ and fonts/; without it, $GLYPHORA_CONFORMANCE_DIR is used.
# The engine's own messages go to BUILD/conformance-engine.log. BUILD is build/ unless
# GLYPHORA_BUILD_DIR names another folder. The project's dependencies: tools/dev.sh build.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=${GLYPHORA_CONFORMANCE_DIR:-}
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    suite=$1
    shift
fi
if [ -z "$suite" ]; then
    echo "usage: tools/conformance.sh [SUITE_DIR] [options]  (or set GLYPHORA_CONFORMANCE_DIR)" >&2
    exit 2
fi
# Named from where the script was started, used from the top of the worktree.
suite=$(cd "$suite" && pwd)
cd "$top"
build=${GLYPHORA_BUILD_DIR:-build}

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target glyphora-conformance
exec "$build/tests/bin/glyphora-conformance" --suite "$suite" --engine-log "$build/conformance-engine.log" "$@"
