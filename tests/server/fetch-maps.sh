#!/bin/sh
# Fetches Debian's free maps as data only (never installed, never run) and
# keeps their .bsp files under the given directory, so that the collision
# tests can load maps nobody here wrote. Offline, it leaves nothing behind
# and the tests that need the maps skip.
set -e
dest="$1"
[ -n "$dest" ] || { echo "usage: $0 <directory>" >&2; exit 2; }
[ -d "$dest" ] && exit 0
work="$dest.tmp.$$"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download blobandconquer-data >/dev/null 2>&1 || exit 0
dpkg-deb -x blobandconquer-data_*.deb tree
mkdir -p maps
find tree -name '*.bsp' -exec cp {} maps/ \;
[ -n "$(ls maps)" ] || exit 0
mv maps "$dest"
