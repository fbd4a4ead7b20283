#!/usr/bin/env bash
# Builds the Debian package from the release tree and checks it as a user meets it.
#   tools/package.sh      needs build-release/ built (cmake --preset release && cmake --build --preset release)
# Packs build-release/glyphora_VERSION_ARCH.deb (cpack --preset deb), fails on any error lintian
# reports, lists the package's files, and installs it: under CI (CI=true, as root) into the system
# with apt-get, decoding the sample with /usr/bin/glyphora-host and removing the package again;
# elsewhere it is unpacked into a scratch folder and the sample is decoded from there, and apt-get
# only works out whether its dependencies can be met.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=build-release
sample=$top/samples/glyphora-sample.svg

rm -f "$build"/glyphora_*.deb
cpack --preset deb >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(find "$build" -maxdepth 1 -name "glyphora_*_$(dpkg --print-architecture).deb")
[ -n "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
echo "== $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends Suggests

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== lintian"
status=0
lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1 || status=$?
# Root is how CI runs it; lintian only notes that.
grep -v 'running with root privileges' "$scratch/lintian" || true
[ "$status" -eq 0 ] || { echo "package.sh: lintian reports errors" >&2; exit 1; }

echo "== files"
dpkg-deb --contents "$deb" | awk '{ print $6, $7, $8 }' | grep -v '/ *$'

export XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$scratch/config}
export GLYPHORA_NO_DISPLAY=1
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
    echo "== installing it with apt-get"
    # Another apt-get on the machine holds dpkg's lock for a while: wait for it rather than fail.
    apt=(apt-get -o DPkg::Lock::Timeout=300)
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "./$deb" >/dev/null
    trap 'DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge -y -qq glyphora >/dev/null; rm -rf "$scratch"' EXIT
    host=/usr/bin/glyphora-host
else
    echo "== unpacking it into a scratch folder (installed with apt-get under CI)"
    apt-get install --simulate -qq "./$deb" >/dev/null
    dpkg-deb --extract "$deb" "$scratch/root"
    host=$scratch/root/usr/bin/glyphora-host
fi
"$host" decode "$sample" -o "$scratch/sample.png" --mode 0 --size 256x256
"$(dirname "$host")/glyphora-thumbnailer" -s 256 "$sample" "$scratch/thumbnail.png"
cmp -s -n 8 "$scratch/thumbnail.png" <(printf '\211PNG\r\n\032\n') ||
    { echo "package.sh: the packaged thumbnailer wrote no PNG" >&2; exit 1; }
