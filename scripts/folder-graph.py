#!/usr/bin/env python3
"""The folder include graph of the tree, checked against docs/architecture.md.

    folder-graph.py [ROOT]

Prints one line per folder with the folders its sources include, then
checks two things and exits 1 when either fails:
  - every cycle of the graph is named: docs/architecture.md lists the
    folders that use each other, one group a line under "Folders that use
    each other"; without the uses inside the named groups the graph has no
    cycle, and each named group does use each other (a group that no
    longer does is a line to take out);
  - the "uses" of each row of the tree's table in docs/architecture.md
    are the folders the row's sources include, no more and no fewer.
A folder is a kernel subsystem (kernel/X/), a folder below sdk/, init/,
tests/ or bench/, or another top-level folder. The kernel's own top-level
files (the start-up state, open arrays) are the base that every kernel
folder shares: they are no folder of the graph, and what they include is
printed on a line of its own.
"""
import os
import re
import sys

SOURCES = (".c", ".cpp", ".h", ".in")
NESTED = ("kernel", "sdk", "init", "tests", "bench", "examples")
SKIP = {"build", ".git"}
KERNEL_BASE = "kernel/"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def folder_of(path):
    parts = path.split("/")
    if len(parts) == 1:
        return None
    if parts[0] in NESTED:
        return parts[0] + "/" + (parts[1] + "/" if len(parts) > 2 else "")
    return parts[0] + "/"


def resolve(root, source, name, quoted):
    here = os.path.dirname(source)
    places = [os.path.join(here, name)] if quoted else []
    places += [name, os.path.join("sdk", name), os.path.join("sdk/include", name)]
    for p in places:
        p = os.path.normpath(p)
        if os.path.isfile(os.path.join(root, p)):
            return p
    return None


def include_graph(root):
    graph = {}
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("."))
        for f in sorted(files):
            if not f.endswith(SOURCES):
                continue
            source = os.path.relpath(os.path.join(top, f), root)
            folder = folder_of(source)
            if folder is None:
                continue
            uses = graph.setdefault(folder, set())
            with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
                for kind, name in INCLUDE.findall(text.read()):
                    target = resolve(root, source, name, kind == '"')
                    used = target and folder_of(target)
                    if used and used != folder:
                        uses.add(used)
    return graph


def cycles(graph):
    """The strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = set()
            while True:
                w = stack.pop()
                on.discard(w)
                component.add(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(component)

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def named_groups(doc):
    """The groups under the heading "Folders that use each other"."""
    groups, inside = [], False
    for line in doc.splitlines():
        if line.startswith("#"):
            inside = "Folders that use each other" in line
        elif inside and line.startswith("- "):
            names = re.findall(r"`([^`]+/)`", line.split(":")[0])
            groups.append(set(names))
    return groups


def documented_uses(doc):
    """Each row of the tree's table with "uses": its folder and what it names."""
    rows = {}
    for line in doc.splitlines():
        m = re.match(r"\|\s*`([^`]+/)`\s*\|(.*)\|\s*$", line)
        if not m or "; uses " not in m.group(2):
            continue
        folder, said = m.group(1), m.group(2).split("; uses ", 1)[1]
        parent = folder.rstrip("/").rsplit("/", 1)[0] + "/" if "/" in folder.rstrip("/") else ""
        rows[folder] = {n if n.startswith(parent) else parent + n for n in re.findall(r"`([a-z_]+/)`", said)}
    return rows


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(root, "docs/architecture.md"), encoding="utf-8") as f:
        doc = f.read()
    graph = include_graph(root)
    base = graph.pop(KERNEL_BASE, set())
    for uses in graph.values():
        uses.discard(KERNEL_BASE)
    for folder in sorted(graph):
        print(f"{folder}: {' '.join(sorted(graph[folder])) or '-'}")
    print(f"{KERNEL_BASE} (shared by every kernel folder): {' '.join(sorted(base)) or '-'}")

    faults = []
    groups = named_groups(doc)
    for g in groups:
        if len(g) < 2:
            faults.append("docs/architecture.md: a line of the folders that use each other names fewer than two folders")
            continue
        inside = {a: graph.get(a, set()) & g for a in g}
        if not any(len(c) == len(g) for c in cycles(inside)):
            faults.append(f"docs/architecture.md: {' '.join(sorted(g))} are named as using each other, and do not")
    unnamed = {a: {b for b in uses if not any(a in g and b in g for g in groups)} for a, uses in graph.items()}
    for component in cycles(unnamed):
        edges = [f"{a} uses {b}" for a in sorted(component) for b in sorted(unnamed[a] & component)]
        faults.append("cycle not named in docs/architecture.md: " + "; ".join(edges))
    rows = documented_uses(doc)
    for folder in sorted(graph):
        if folder.startswith(KERNEL_BASE) and folder not in rows:
            faults.append(f"docs/architecture.md: {folder} has no row that says what it uses")
    for folder, said in sorted(rows.items()):
        if folder not in graph:
            faults.append(f"docs/architecture.md: {folder} holds no sources")
            continue
        parent = folder.rstrip("/").rsplit("/", 1)[0] + "/"
        real = {u for u in graph[folder] if u.startswith(parent)}
        for u in sorted(real - said):
            faults.append(f"docs/architecture.md: {folder} uses {u}, which its row does not say")
        for u in sorted(said - real):
            faults.append(f"docs/architecture.md: {folder} says it uses {u}, which none of its sources includes")
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
