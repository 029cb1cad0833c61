#!/usr/bin/env bash
# Sets up, builds and starts the engine on its bundled default data, from
# the release folder build/dist: korvan with the programs that run beside
# it and the bundled packages as archives named with their checksums, so
# that the listen server it starts can be joined from other machines.
# Extra words are passed to korvan, e.g. `bash tools/run.sh -homepath
# /tmp/h`; unless one of them is a command ("+devmap twinrooms47", "+echo
# hi"), it starts the bundled map twinrooms on its listen server and joins
# it.
#
# Only what building and running need is installed and built (the target
# korvan_runtime); a second run with nothing changed starts at once. Without
# a window the engine runs its frames until "quit" is typed on the
# terminal (or given as "+quit"), or until Ctrl-C.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  bash tools/setup.sh --headless
else
  headless=0
  bash tools/setup.sh
fi
# The build tree reconfigures itself when the build files change.
if [ ! -f build/build.ninja ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default --target korvan_runtime
if [ "$headless" -eq 1 ]; then
  printf 'run.sh: no display here, so korvan draws its window offscreen. To see what it draws, run\n' >&2
  printf 'run.sh:   xvfb-run -a bash %q +devmap twinrooms +delay 100f screenshotPNG +delay 110f quit\n' \
    "$root/tools/run.sh" >&2
  printf 'run.sh: (a virtual X server; the picture lands in screenshots/ of the home path that korvan\n' >&2
  printf 'run.sh: prints as "Home path"), or run this command on a desktop.\n' >&2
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
exec build/dist/korvan "$@"
