#!/usr/bin/env bash
# Sets up, builds and starts the engine on its bundled default data.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/bin/korvan "$@"
