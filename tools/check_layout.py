#!/usr/bin/env python3
"""Fails when a folder reaches into another folder's private headers.

Every folder of src/engine (and libs/) offers one public header named after
itself, <folder>/<folder>.h. Engine code and tests of other folders may
include only that one; tests of a folder may include its private headers,
and benchmarks and fuzz targets, which probe internals, are not checked.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else '.'
engine = os.path.join(root, 'src', 'engine')
folders = {d for d in os.listdir(engine) if os.path.isdir(os.path.join(engine, d))}
include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
bad = []


def check(path, own):
    with open(path, encoding='utf-8', errors='replace') as f:
        for n, line in enumerate(f, 1):
            m = include_re.match(line)
            if not m:
                continue
            inc = m.group(1)
            parts = inc.split('/')
            if len(parts) < 2 or parts[0] not in folders or parts[0] == own:
                continue
            if inc != f'{parts[0]}/{parts[0]}.h':
                bad.append(f'{path}:{n}: includes private header "{inc}"')


for base, owner_of in ((engine, lambda rel: rel.split(os.sep)[0]),
                       (os.path.join(root, 'tests'), lambda rel: rel.split(os.sep)[0]),
                       (os.path.join(root, 'tools'), lambda rel: None)):
    if not os.path.isdir(base):
        continue
    for dirpath, _, files in os.walk(base):
        for fn in files:
            if fn.endswith(('.h', '.cpp', '.c', '.hpp')):
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, base)
                check(path, owner_of(rel))

for b in bad:
    print(b)
print(f'{len(bad)} private includes across folders')
sys.exit(1 if bad else 0)
