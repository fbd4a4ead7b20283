#!/usr/bin/env bash
# The system calls a document's worker makes, from its fork to its end (the filter's cost shows
# here, not in time): converts the files one at a time through the module under strace, and
# counts the calls of every worker process, per document and by name.
#   bench/syscalls.sh BINDIR FILE...     BINDIR: a build's bin/ (glyphora-host and the module)
# Needs strace. A worker is a process that named itself glyphora-worker.
set -euo pipefail
if [ $# -lt 2 ] || ! [ -x "$1/glyphora-host" ]; then
    echo "usage: bench/syscalls.sh BINDIR FILE..." >&2
    exit 2
fi
command -v strace >/dev/null || { echo "syscalls.sh: needs strace" >&2; exit 2; }
bin=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out" "$work/trace"
strace -f -ff -qq -o "$work/trace/t" "$bin/glyphora-host" convert -j 1 -o "$work/out" "$@" >/dev/null 2>&1 || true
workers=()
for trace in "$work"/trace/t.*; do
    grep -q 'PR_SET_NAME, "glyphora-worker"' "$trace" && workers+=("$trace")
done
[ ${#workers[@]} -gt 0 ] || { echo "syscalls.sh: no worker seen" >&2; exit 1; }
# Each line of a trace is one call (or a signal, or the exit).
calls() { grep -hv -e '^---' -e '^+++' "$@" | sed -E 's/^([a-z0-9_]+)\(.*/\1/; s/^<\.\.\. ([a-z0-9_]+) resumed>.*/\1 resumed/' | grep -v ' resumed$'; }
total=$(calls "${workers[@]}" | wc -l)
denied=$(cat "${workers[@]}" | grep -c -e '= -1 EPERM' || true)
echo "documents: $#, workers seen: ${#workers[@]}"
echo "calls per document: $(( total / ${#workers[@]} )) (denied with EPERM: $denied in all)"
echo "by name, per document:"
calls "${workers[@]}" | sort | uniq -c | sort -rn |
    awk -v n=${#workers[@]} '{ printf "  %-22s %8.1f\n", $2, $1 / n }'
