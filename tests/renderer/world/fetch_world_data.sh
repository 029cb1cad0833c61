#!/bin/sh
# Fetches Debian's free game data used by the world tests, as data only, into
# a cache in the build tree: fetch_world_data.sh CACHE PACKAGE...
# The maps and models inside a package's zip archives are unpacked beside
# them ("unpacked/"). Offline, nothing is fetched and the tests that need
# the data skip.
cache="$1"
shift
mkdir -p "$cache" || exit 0
for pkg in "$@"; do
    [ -e "$cache/$pkg/.done" ] && continue
    dir="$cache/$pkg"
    rm -rf "$dir" && mkdir -p "$dir/deb" || continue
    (cd "$dir/deb" && apt-get download "$pkg" >/dev/null 2>&1) || { rm -rf "$dir"; continue; }
    dpkg-deb -x "$dir"/deb/*.deb "$dir" && rm -rf "$dir/deb" || continue
    find "$dir" -name '*.pk3' -type f | while read -r archive; do
        python3 - "$archive" "$dir/unpacked" <<'PY' || true
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if name.lower().endswith((".bsp", ".md3", ".skin")) and ".." not in name and not name.startswith("/"):
            z.extract(name, sys.argv[2])
PY
    done
    touch "$dir/.done"
done
exit 0
