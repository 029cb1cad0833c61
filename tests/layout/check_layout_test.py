#!/usr/bin/env python3
"""Runs the layering check on small source trees made here: each case adds
files to a tree that passes and expects the check to pass or to name the
fault."""
import os
import subprocess
import sys
import tempfile

check = sys.argv[1]

base_tree = {
    'src/engine/core/core.h': '#include "core/Log.h"\n',
    'src/engine/core/Log.h': '',
    'src/engine/net/net.h': '#include "core/core.h"\n#include "net/Msg.h"\n',
    'src/engine/net/Msg.h': '',
    'src/engine/client/client.h': '#include "net/net.h"\n',
    'src/engine/client/Private.h': '',
    'src/engine/renderer/renderer.h': '#include "core/core.h"\n',
    'src/engine/renderer/gl/gl.h': '#include "renderer/renderer.h"\n',
    'src/engine/renderer/world/Map.h': '#include "renderer/gl/gl.h"\n',
    'src/engine/renderer/backend/Draw.h': '#include "renderer/world/Map.h"\n',
    'src/engine/renderer/backend/material/Passes.cpp': '#include "renderer/backend/Draw.h"\n',
    'src/engine/renderer/Init.cpp': '#include "renderer/backend/Draw.h"\n#include "renderer/world/Map.h"\n',
    'tests/net/MsgTest.cpp': '#include "net/Msg.h"\n#include "core/core.h"\n',
}

# (name, extra files, links file or None, expected substring or None to pass)
cases = [
    ('the base tree passes', {}, None, None),
    ('a public header of a lower folder', {'src/engine/client/A.cpp': '#include "net/net.h"\n'}, None, None),
    ('renderer layers include those below them', {}, None, None),
    ('a renderer layer including one above it',
     {'src/engine/renderer/world/Walk.cpp': '#include "renderer/backend/Draw.h"\n'}, None,
     'renderer layer world may not use backend'),
    ('a renderer layer reaching up by a relative path',
     {'src/engine/renderer/gl/State.cpp': '#include "../world/Map.h"\n'}, None, 'renderer layer gl may not use world'),
    ('a deeper folder belongs to its layer',
     {'src/engine/renderer/world/Map.h': '#include "renderer/backend/material/Passes.h"\n',
      'src/engine/renderer/backend/material/Passes.h': ''}, None, 'renderer layer world may not use backend'),
    ("a renderer layer including the root's start-up",
     {'src/engine/renderer/backend/Init.h': '', 'src/engine/renderer/Init.h': '',
      'src/engine/renderer/backend/Run.cpp': '#include "renderer/Init.h"\n'}, None,
     'renderer layer backend may not use (root)'),
    ('the public header including a layer',
     {'src/engine/renderer/renderer.h': '#include "renderer/gl/gl.h"\n'}, None,
     'renderer layer renderer.h may not use gl'),
    ('a renderer sub-folder without a place',
     {'src/engine/renderer/effects/Glow.cpp': '#include "renderer/gl/gl.h"\n'}, None,
     'renderer sub-folder "effects" has no place'),
    ('a renderer folder without sources needs no place', {'src/engine/renderer/glsl/x.glsl': ''}, None, None),
    ('a private header of another folder',
     {'src/engine/client/A.cpp': '#include "net/Msg.h"\n'}, None, 'a private header of net'),
    ('a private header reached by a relative path',
     {'src/engine/client/A.cpp': '#include "../net/Msg.h"\n'}, None, 'a private header of net'),
    ('an upward arrow', {'src/engine/net/A.cpp': '#include "client/client.h"\n'}, None, 'net may not use client'),
    ('an upward arrow through angle brackets',
     {'src/engine/net/A.cpp': '#include <client/client.h>\n'}, None, 'net may not use client'),
    ('an arrow between folders the table keeps apart',
     {'src/engine/net/A.cpp': '#include "renderer/renderer.h"\n'}, None, 'net may not use renderer'),
    ('a folder uses its own rooms',
     {'src/engine/client/console/Console.h': '', 'src/engine/client/A.cpp': '#include "client/console/Console.h"\n'},
     None, None),
    ('a room of another folder',
     {'src/engine/client/console/Console.h': '', 'tests/net/C.cpp': '#include "client/console/Console.h"\n'},
     None, 'a private header of client'),
    ('a test reaching into another folder',
     {'tests/net/B.cpp': '#include "client/Private.h"\n'}, None, 'a private header of client'),
    ('a tool reaching into a folder', {'tools/x/A.cpp': '#include "net/Msg.h"\n'}, None, 'a private header of net'),
    ('a folder without a row', {'src/engine/newfolder/newfolder.h': ''}, None, 'no row in the layering table'),
    ('an allowed link', {}, 'client net core\nnet core\n', None),
    ('an upward link', {}, 'core net\n', 'the library of core links net'),
    ('a link cycle', {}, 'core net\nnet core\n', 'cycle'),
]

failures = 0
for name, extra, links, expected in cases:
    with tempfile.TemporaryDirectory() as root:
        for rel, text in {**base_tree, **extra}.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        cmd = [sys.executable, check, root]
        if links is not None:
            with open(os.path.join(root, 'links.txt'), 'w', encoding='utf-8') as f:
                f.write(links)
            cmd += ['--links', os.path.join(root, 'links.txt')]
        run = subprocess.run(cmd, capture_output=True, text=True)
        ok = (run.returncode == 0) if expected is None else (run.returncode != 0 and expected in run.stdout)
        if not ok:
            failures += 1
            print(f'FAILED: {name}: exit {run.returncode}\n{run.stdout}{run.stderr}')
# A passing check shows what each renderer layer includes, lowest first, and
# that they form no loop.
with tempfile.TemporaryDirectory() as root:
    for rel, text in base_tree.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    run = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
    wanted = ["the renderer's layers, lowest first", '  world: gl\n', '  backend: world\n', '  (root): world, backend\n',
              "no include loop between the folders or between the renderer's layers"]
    missing = [w for w in wanted if w not in run.stdout]
    cases.append(('the summary',))
    if run.returncode != 0 or missing:
        failures += 1
        print(f'FAILED: the summary lacks {missing}: exit {run.returncode}\n{run.stdout}{run.stderr}')
print(f'{len(cases) - failures} of {len(cases)} cases passed')
sys.exit(1 if failures else 0)
