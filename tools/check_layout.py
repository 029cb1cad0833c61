#!/usr/bin/env python3
"""Fails when the engine's folders break their layering.

Every folder of src/engine (and of libs/) offers one public header named
after itself, <folder>/<folder>.h; everything else in it is private. Checked:

- engine code, libraries, tests and tools include another folder's headers
  only through that public header (tests of a folder may include its private
  headers; benchmarks and fuzz targets, which probe internals, are free);
- engine and library code uses only the folders its row of USES below allows,
  through includes and, with --links, through the link dependencies the build
  declares; the table has no cycle, so the folders cannot form one;
- every folder has a row, so a new folder takes its place on purpose.

Includes are resolved the way the compiler finds them (the including file's
folder first, then the include roots), so a relative spelling such as
"../net/Msg.h" is caught like "net/Msg.h". The renderer is one folder made of
sub-folders, which include each other's headers freely.

The build runs this before compiling the engine's libraries; CTest runs it
too (layout.PublicHeadersOnly).
"""
import argparse
import os
import re
import sys

# Who may use whom, directly. core is at the bottom; the file system, the
# network, module hosting, audio and the renderer stand on it; the server
# and the client on those, side by side (neither calls the other: the
# application hands the client the few hooks of the listen server it needs);
# the application (system) is on top. sys, the platform glue
# (input and the event queue), stands beside the renderer: the renderer may
# hand window events to sys's queue, sys never reaches into the renderer.
# libs/crunch is the renderer's texture decompressor and uses nothing.
USES = {
    'core': set(),
    'filesystem': {'core'},
    'net': {'core'},
    'vm': {'core', 'filesystem'},
    'audio': {'core', 'filesystem'},
    'sys': {'core', 'net'},
    'renderer': {'core', 'filesystem', 'sys', 'crunch'},
    'server': {'core', 'filesystem', 'net', 'vm'},
    'client': {'core', 'filesystem', 'net', 'vm', 'audio', 'sys', 'renderer'},
    'system': {'core', 'filesystem', 'net', 'vm', 'audio', 'sys', 'renderer', 'server', 'client'},
    'crunch': set(),
}

include_re = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
source_ext = ('.h', '.hpp', '.cpp', '.c', '.inl')


def find_cycle(graph):
    """A list of folders forming a cycle in graph, or None."""
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, ())):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('root', nargs='?', default='.')
    ap.add_argument('--links', help='file of "<folder> <dependency>..." lines the build declares')
    ap.add_argument('--stamp', help='file to touch when the check passes')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    engine = os.path.join(root, 'src', 'engine')
    libs = os.path.join(root, 'libs')
    tests = os.path.join(root, 'tests')
    bad = []

    cycle = find_cycle(USES)
    if cycle:
        bad.append('layering table has a cycle: ' + ' -> '.join(cycle))

    # folder name -> its directory
    homes = {}
    for base in (engine, libs):
        if os.path.isdir(base):
            for d in sorted(os.listdir(base)):
                if os.path.isdir(os.path.join(base, d)):
                    homes[d] = os.path.join(base, d)
    for d in sorted(homes):
        if d not in USES:
            bad.append(f'{homes[d]}: folder "{d}" has no row in the layering table of tools/check_layout.py')

    def folder_of(path):
        """The folder a resolved header belongs to, or None."""
        for d, home in homes.items():
            if path.startswith(home + os.sep):
                return d
        return None

    def resolve(inc, quoted, including_dir):
        dirs = ([including_dir] if quoted else []) + [engine, libs, tests]
        for d in dirs:
            p = os.path.normpath(os.path.join(d, inc))
            if os.path.isfile(p):
                return p
        return None

    used = {d: set() for d in homes}

    def check(path, own, may_use_private, checks_direction):
        with open(path, encoding='utf-8', errors='replace') as f:
            for n, line in enumerate(f, 1):
                m = include_re.match(line)
                if not m:
                    continue
                quoted, inc = m.group(1) == '"', m.group(2)
                target = resolve(inc, quoted, os.path.dirname(path))
                if target is None:
                    continue
                other = folder_of(target)
                if other is None or other == own:
                    continue
                public = os.path.join(homes[other], other + '.h')
                if target != public and not (may_use_private and other == may_use_private):
                    bad.append(f'{path}:{n}: includes "{inc}", a private header of {other}; '
                               f'use "{other}/{other}.h"')
                if checks_direction:
                    used[own].add(other)
                    if other not in USES.get(own, set()):
                        bad.append(f'{path}:{n}: {own} may not use {other} (includes "{inc}")')

    def walk(base):
        for dirpath, dirnames, files in os.walk(base):
            dirnames.sort()
            for fn in sorted(files):
                if fn.endswith(source_ext):
                    yield os.path.join(dirpath, fn)

    for d, home in homes.items():
        for path in walk(home):
            check(path, d, None, True)
    if os.path.isdir(tests):
        for path in walk(tests):
            first = os.path.relpath(path, tests).split(os.sep)[0]
            check(path, None, first if first in homes else None, False)
    tools = os.path.join(root, 'tools')
    if os.path.isdir(tools):
        for path in walk(tools):
            check(path, None, None, False)

    if args.links:
        with open(args.links, encoding='utf-8') as f:
            for line in f:
                words = line.split()
                if not words:
                    continue
                own, deps = words[0], words[1:]
                for dep in deps:
                    if dep == own:
                        continue
                    used.setdefault(own, set()).add(dep)
                    if dep not in USES.get(own, set()):
                        bad.append(f'{args.links}: the library of {own} links {dep}, which {own} may not use')

    cycle = find_cycle(used)
    if cycle:
        bad.append('folders use each other in a cycle: ' + ' -> '.join(cycle))

    for b in bad:
        print(b)
    if bad:
        print(f'{len(bad)} layering faults')
        return 1
    if args.stamp:
        with open(args.stamp, 'w', encoding='utf-8') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
