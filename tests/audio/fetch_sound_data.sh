#!/bin/sh
# Fetches Debian's free sound data, as data only (never installed, nothing in
# it run), into the given folder of the build tree, once. Offline nothing is
# fetched and the tests that use it skip.
dest="$1"
mkdir -p "$dest" && cd "$dest" || exit 0
exec 9>"$dest/.lock"
flock 9
for pkg in sound-theme-freedesktop ktuberling-data; do
    [ -e "$pkg.done" ] && continue
    rm -rf "$pkg.tmp" "$pkg"
    mkdir "$pkg.tmp"
    if (cd "$pkg.tmp" && timeout 180 apt-get download "$pkg" >/dev/null 2>&1 &&
        dpkg-deb -x "$pkg"_*.deb "../$pkg"); then
        touch "$pkg.done"
    fi
    rm -rf "$pkg.tmp"
done
exit 0
