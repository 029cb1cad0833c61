#!/bin/sh
# Fetches Debian's free game data used by the world tests, as data only, into
# a cache in the build tree: fetch_world_data.sh CACHE PACKAGE...
# Offline, nothing is fetched and the tests that need the data skip.
cache="$1"
shift
mkdir -p "$cache" || exit 0
for pkg in "$@"; do
    [ -e "$cache/$pkg/.done" ] && continue
    dir="$cache/$pkg"
    rm -rf "$dir" && mkdir -p "$dir/deb" || continue
    (cd "$dir/deb" && apt-get download "$pkg" >/dev/null 2>&1) || { rm -rf "$dir"; continue; }
    dpkg-deb -x "$dir"/deb/*.deb "$dir" && rm -rf "$dir/deb" && touch "$dir/.done"
done
exit 0
