#!/usr/bin/env python3
"""Checks that the source folders form layers: a file includes only files of
its own folder or of a lower layer, and no files include each other, directly
or in a loop. Prints each violation; exit status 1 if there is one."""
import os
import re
import sys

# Lowest first; folders on one line are siblings and may not include each other.
LAYERS = [
    ["process", "variants"],
    ["link"],
    ["plan"],
    ["console"],
    ["terminal", "port", "sim", "net"],
    ["app"],
]
LEVEL = {folder: n for n, row in enumerate(LAYERS) for folder in row}

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
graph = {}
problems = []
for folder in LEVEL:
    for name in sorted(os.listdir(os.path.join(root, folder))):
        if not name.endswith((".h", ".cpp")):
            continue
        path = folder + "/" + name
        with open(os.path.join(root, path), encoding="utf-8") as f:
            targets = include.findall(f.read())
        graph[path] = [t for t in targets if "/" in t]
        for target in graph[path]:
            other = target.split("/")[0]
            if other == folder:
                continue
            if other not in LEVEL:
                problems.append(f"{path}: includes {target}, outside the layers")
            elif LEVEL[other] >= LEVEL[folder]:
                problems.append(f"{path}: includes {target}, of a folder not below its own")

# Include loops: a depth-first walk that meets a file still on its path.
state = {}
def walk(node, path):
    state[node] = "open"
    for nxt in graph.get(node, []):
        if state.get(nxt) == "open":
            problems.append("include loop: " + " -> ".join(path[path.index(nxt):] + [nxt]))
        elif nxt in graph and nxt not in state:
            walk(nxt, path + [nxt])
    state[node] = "done"
for node in graph:
    if node not in state:
        walk(node, [node])

for p in problems:
    print(p)
if not problems:
    print(f"layers: {len(graph)} files in {len(LEVEL)} folders, no upward include, no include loop")
sys.exit(1 if problems else 0)
