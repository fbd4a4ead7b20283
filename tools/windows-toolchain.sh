#!/usr/bin/env bash
# Installs the Windows cross toolchain into a build tree: the ziglang package from PyPI, pinned, in
# a virtual environment of its own (Debian's Python refuses system-wide installs), and the
# wrappers cmake/windows/toolchain.cmake uses (zig cc/c++/ar/ranlib for x86_64-windows-gnu).
#   tools/windows-toolchain.sh BUILD_DIR    prints the folder of the wrappers
set -euo pipefail

zig_version=0.17.1
build=${1:?usage: tools/windows-toolchain.sh BUILD_DIR}
mkdir -p "$build/toolchain"
tools=$(cd "$build/toolchain" && pwd)
venv=$tools/venv

if ! "$venv/bin/python" -m ziglang version 2>/dev/null | grep -qx "$zig_version"; then
    rm -rf "$venv"
    python3 -m venv "$venv" >&2
    "$venv/bin/pip" install --quiet --disable-pip-version-check "ziglang==$zig_version" >&2
fi

zig=$("$venv/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')

# zig keeps its compile cache under the build tree, not in the user's home.
wrapper() {
    local name=$1
    shift
    cat >"$tools/$name" <<WRAPPER
#!/bin/sh
ZIG_GLOBAL_CACHE_DIR="\${ZIG_GLOBAL_CACHE_DIR:-$tools/cache}" exec "$zig" $* "\$@"
WRAPPER
    chmod +x "$tools/$name"
}
wrapper zig-cc cc -target x86_64-windows-gnu
wrapper zig-c++ c++ -target x86_64-windows-gnu
wrapper zig-ar ar
wrapper zig-ranlib ranlib
echo "$tools"
