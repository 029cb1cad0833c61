#!/usr/bin/env bash
# Sets up, builds and starts the engine on its bundled default data (the
# base package is installed into build/bin/pkg by the build). Extra words
# are passed to korvan, e.g. `bash tools/run.sh +echo hi`.
#
# Without a window the engine runs its frames until "quit" is typed on the
# terminal (or given as "+quit"), or until Ctrl-C.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/bin/korvan "$@"
