#!/usr/bin/env bash
# Sets up, builds and starts the engine on its bundled default data (the
# base package is installed into build/bin/pkg by the build). Extra words
# are passed to korvan, e.g. `bash tools/run.sh -homepath /tmp/h`; unless
# one of them is a command ("+devmap twinrooms47", "+echo hi"), it starts
# the bundled map twinrooms on its listen server and joins it.
#
# Without a window the engine runs its frames until "quit" is typed on the
# terminal (or given as "+quit"), or until Ctrl-C.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display here, so korvan's window is drawn offscreen. To see it, run this on a desktop," >&2
  echo "run.sh: or under a virtual X server and save what it draws, e.g." >&2
  echo "run.sh:   xvfb-run -a bash tools/run.sh +devmap twinrooms +delay 200f screenshotPNG +delay 230f quit" >&2
  echo "run.sh: (the picture lands in screenshots/ of the home path that korvan prints as \"Home path\")." >&2
fi
commands=0
for word in "$@"; do
  case "$word" in
    +*) commands=1 ;;
  esac
done
if [ "$commands" -eq 0 ]; then
  set -- "$@" +devmap twinrooms
fi
exec build/bin/korvan "$@"
