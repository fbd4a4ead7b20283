#!/usr/bin/env python3
"""Checks that every #include "..." in a layer's folder reaches only the layers its row allows.

The layers are the table under "### Layers" in README.md (layer | folder(s) | may include). A file
belongs to the longest listed folder (or file) that holds it; a file in no listed folder is
outside the layers, and may include anything, but no layer may include it. An include is resolved
as the compiler would find it: beside the including file first, else any file of the tree whose
path ends in the spelling; spellings that name no file of the tree (system and generated headers)
are not judged.

Usage: check-includes.py SOURCE_DIR [README]
Exit status: 0 when nothing crosses, 1 when something does, 2 when the table cannot be read.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TABLE_HEAD = re.compile(r"^\|\s*layer\s*\|\s*folder\(s\)\s*\|\s*may include\s*\|\s*$")


def fail(message):
    print(f"check-includes: {message}", file=sys.stderr)
    sys.exit(2)


def read_layers(readme, root):
    """{layer: (paths, allowed)} from the README's table, checked against the tree."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next((i for i, line in enumerate(lines) if TABLE_HEAD.match(line)), None)
    if start is None:
        fail(f"{readme} has no table headed | layer | folder(s) | may include |")
    layers = {}
    for number, line in enumerate(lines[start + 2:], start + 3):
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            fail(f"{readme}:{number}: a row needs three cells")
        name, folders, allowed = cells
        paths = re.findall(r"`([^`]+)`", folders)
        if not name or not paths:
            fail(f"{readme}:{number}: a row needs a layer name and at least one `folder`")
        for path in paths:
            if not os.path.exists(os.path.join(root, path)):
                fail(f"{readme}:{number}: {path} does not exist")
        layers[name] = ([p.rstrip("/") for p in paths], {a.strip() for a in allowed.split(",") if a.strip()})
    for name, (_, allowed) in layers.items():
        for other in allowed - layers.keys():
            fail(f"layer {name} may include {other}, which is no layer of the table")
    if not layers:
        fail(f"{readme}: the layer table is empty")
    return layers


def tree_files(root):
    """Every source file of the tree, relative to root, build trees and version control left out."""
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith((".", "build")) and d != "target"]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def layer_of(path, owners):
    best, best_length = None, -1
    for prefix, layer in owners:
        if (path == prefix or path.startswith(prefix + "/")) and len(prefix) > best_length:
            best, best_length = layer, len(prefix)
    return best


def main(argv):
    if len(argv) not in (2, 3):
        fail("usage: check-includes.py SOURCE_DIR [README]")
    root = os.path.abspath(argv[1])
    readme = argv[2] if len(argv) == 3 else os.path.join(root, "README.md")
    layers = read_layers(readme, root)
    owners = [(path, name) for name, (paths, _) in layers.items() for path in paths]

    files = tree_files(root)
    known = set(files)
    crossings, checked = [], 0
    for path in files:
        own = layer_of(path, owners)
        if own is None:
            continue
        allowed = layers[own][1]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                spelling = os.path.normpath(match.group(1)).replace(os.sep, "/")
                beside = os.path.normpath(os.path.join(os.path.dirname(path), spelling)).replace(os.sep, "/")
                if beside in known:
                    targets = [beside]
                else:
                    targets = [f for f in files if f == spelling or f.endswith("/" + spelling)]
                checked += 1
                for target in targets:
                    layer = layer_of(target, owners)
                    if layer == own or layer in allowed:
                        continue
                    where = f"layer {layer}" if layer else "no layer (outside the layers)"
                    crossings.append(f'{path}:{number}: #include "{match.group(1)}" reaches {target}, in {where}; '
                                     f"layer {own} may include only: {', '.join(sorted(allowed)) or 'itself'}")
    for crossing in crossings:
        print(crossing)
    print(f"{checked} includes checked, {len(crossings)} crossing a layer the wrong way")
    return 1 if crossings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
