#!/bin/sh
# Fetches Debian's free maps as data only (never installed, never run) and
# keeps their .bsp files under the given directory, one folder a package:
# blobandconquer-data's loose maps, and the maps inside nexuiz-data's zip
# packages. The collision tests then load maps nobody here wrote. Offline,
# or when a download takes too long, it leaves nothing behind for that
# package (the next run tries again) and the tests that need the maps skip.
set -e
dest="$1"
[ -n "$dest" ] || { echo "usage: $0 <directory>" >&2; exit 2; }
mkdir -p "$dest"

fetch() {
    pkg="$1"
    [ -d "$dest/$pkg" ] && return 0
    work="$dest/.$pkg.tmp.$$"
    rm -rf "$work"
    mkdir -p "$work"
    (
        cd "$work"
        # The renderer's tests may have unpacked the package already.
        shared="$dest/../testdata/world/$pkg"
        if [ -d "$shared" ]; then
            ln -s "$(cd "$shared" && pwd)" tree
        else
            timeout 200 apt-get download "$pkg" >/dev/null 2>&1 || exit 0
            dpkg-deb -x "$pkg"_*.deb tree
            rm -f "$pkg"_*.deb
        fi
        mkdir -p maps
        find -L tree -name '*.bsp' -exec cp {} maps/ \;
        find -L tree -name '*.pk3' | python3 -c '
import os, sys, zipfile
for archive in sys.stdin.read().split("\n"):
    if not archive:
        continue
    with zipfile.ZipFile(archive) as z:
        for name in z.namelist():
            if name.lower().endswith(".bsp"):
                with open(os.path.join("maps", os.path.basename(name)), "wb") as out:
                    out.write(z.read(name))
'
        [ -n "$(ls maps)" ] || exit 0
        mv maps "$dest/$pkg"
    ) || true
    rm -rf "$work"
}

fetch blobandconquer-data
fetch nexuiz-data
