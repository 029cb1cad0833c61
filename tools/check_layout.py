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

- the renderer, one folder, is made of layers with one direction
  (RENDERER_LAYERS below): a file of the renderer includes only headers of
  its own layer and of the layers below it, so its sub-folders cannot form a
  loop; every sub-folder with sources has a place in the order.

Includes are resolved the way the compiler finds them (the including file's
folder first, then the include roots), so a relative spelling such as
"../net/Msg.h" is caught like "net/Msg.h". When the check passes it prints
what each folder and each renderer layer uses.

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

# The renderer's layers, lowest first. renderer.h, the public header, holds
# the interface types and the entry tables every layer shares; gl/ is the
# window and context, extensions, GL start-up, framebuffer objects, the one
# GL state cache, the owners of GL objects and the renderer's variables;
# programs/ the GLSL programs; resources/ images, readers, shader scripts,
# fonts and videos; world/ maps, models, animation, buffers and the
# tessellator; frontend/ scenes, views, portals, light interactions and the
# command queue; backend/ batches, stages, passes, debug drawing and the GPU
# material system; the root's own sources (start-up, the entry tables) sit
# on top. Deeper folders belong to their first sub-folder's layer.
RENDERER_LAYERS = ['renderer.h', 'gl', 'programs', 'resources', 'world', 'frontend', 'backend', '(root)']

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

    renderer_home = homes.get('renderer')
    renderer_used = {layer: set() for layer in RENDERER_LAYERS}

    def renderer_layer(path):
        """The renderer layer of a file under the renderer's folder."""
        rel = os.path.relpath(path, renderer_home)
        parts = rel.split(os.sep)
        if len(parts) == 1:
            return 'renderer.h' if rel == 'renderer.h' else '(root)'
        return parts[0]

    def check_renderer_order(path, n, inc, target):
        own, other = renderer_layer(path), renderer_layer(target)
        if own not in RENDERER_LAYERS or other not in RENDERER_LAYERS or own == other:
            return
        renderer_used[own].add(other)
        if RENDERER_LAYERS.index(other) > RENDERER_LAYERS.index(own):
            bad.append(f'{path}:{n}: renderer layer {own} may not use {other}, which stands above it '
                       f'(includes "{inc}"); the order is ' + ' -> '.join(RENDERER_LAYERS))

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
                if checks_direction and own == 'renderer' and other == 'renderer':
                    check_renderer_order(path, n, inc, target)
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

    if renderer_home:
        for entry in sorted(os.listdir(renderer_home)):
            sub = os.path.join(renderer_home, entry)
            if os.path.isdir(sub) and entry not in RENDERER_LAYERS and any(walk(sub)):
                bad.append(f'{sub}: renderer sub-folder "{entry}" has no place in RENDERER_LAYERS of '
                           f'tools/check_layout.py')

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
    cycle = find_cycle(renderer_used)
    if cycle:
        bad.append("the renderer's layers include each other in a cycle: " + ' -> '.join(cycle))

    for b in bad:
        print(b)
    if bad:
        print(f'{len(bad)} layering faults')
        return 1
    print('folders and what each uses:')
    for d in sorted(used, key=lambda d: (len(USES.get(d, ())), d)):
        print(f'  {d}: ' + (', '.join(sorted(used[d])) or '-'))
    if renderer_home:
        print("the renderer's layers, lowest first, and what each includes:")
        for layer in RENDERER_LAYERS:
            below = sorted(renderer_used[layer], key=RENDERER_LAYERS.index)
            print(f'  {layer}: ' + (', '.join(below) or '-'))
    print("no include loop between the folders or between the renderer's layers")
    if args.stamp:
        with open(args.stamp, 'w', encoding='utf-8') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
