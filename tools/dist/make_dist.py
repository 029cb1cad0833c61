#!/usr/bin/env python3
"""Makes the release folder of a build: the executable and the programs
that must sit beside it, linked from the build's bin folder, and the
bundled packages as versioned archives with their checksum in the name.

    make_dist.py <bin dir> <dist dir> <program>...

Every "<name>_<version>.kzpdir" folder of <bin dir>/pkg becomes
<dist dir>/pkg/<name>_<version>_<checksum>.kzp. A server that loads its
packages from folders is refused by remote clients; archives named with
their checksum are what clients can check and download. The checksum is
the engine's package checksum: a CRC-32 chained over each member's stored
CRC-32, four bytes with the least significant first, in the order of the
archive's central directory.

The archives are made again only when what they hold changes; members are
stored in sorted order with a fixed time stamp, so the same folder always
gives the same bytes.
"""
import os
import re
import shutil
import struct
import sys
import tempfile
import zipfile
import zlib

# Characters and forms the engine accepts in a path (every other member
# would be ignored by it, and must not count in the name's checksum).
VALID_PATH = re.compile(r"^(?![./])(?!.*[./][./])[A-Za-z0-9+\-._~/]*(?<![./])$")
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def members(folder):
    names = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(root, f)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if not VALID_PATH.match(rel):
                sys.exit(f"make_dist: {path}: not a name the engine reads from a package")
            names.append(rel)
    return sorted(names)


def checksum(folder, names):
    crc = 0
    for rel in names:
        with open(os.path.join(folder, rel), "rb") as f:
            member = zlib.crc32(f.read()) & 0xFFFFFFFF
        crc = zlib.crc32(struct.pack("<I", member), crc)
    return crc & 0xFFFFFFFF


def write_archive(folder, names, target):
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(target), suffix=".tmp")
    os.close(fd)
    try:
        with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as z:
            for rel in names:
                info = zipfile.ZipInfo(rel, FIXED_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o100644 << 16
                with open(os.path.join(folder, rel), "rb") as f:
                    z.writestr(info, f.read())
        os.chmod(temp, 0o644)
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise


def link(source, target):
    """`target` becomes the file `source` is, unless it is already."""
    try:
        if os.path.samefile(source, target):
            return
    except FileNotFoundError:
        pass
    temp = target + ".tmp"
    if os.path.lexists(temp):
        os.unlink(temp)
    try:
        os.link(source, temp)
    except OSError:
        shutil.copy2(source, temp)
    os.replace(temp, target)


def main():
    bin_dir, dist_dir, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    pkg_out = os.path.join(dist_dir, "pkg")
    os.makedirs(pkg_out, exist_ok=True)
    for program in programs:
        link(os.path.join(bin_dir, program), os.path.join(dist_dir, program))
    wanted = set()
    pkg_in = os.path.join(bin_dir, "pkg")
    for entry in sorted(os.listdir(pkg_in)):
        m = re.fullmatch(r"([^_/]+)_([^_/]+)\.kzpdir", entry)
        if not m:
            continue
        folder = os.path.join(pkg_in, entry)
        names = members(folder)
        name = f"{m.group(1)}_{m.group(2)}_{checksum(folder, names):08x}.kzp"
        wanted.add(name)
        target = os.path.join(pkg_out, name)
        if not os.path.exists(target):
            write_archive(folder, names, target)
            print(f"make_dist: {target}")
    # Archives of earlier contents would be found beside the new ones.
    for entry in os.listdir(pkg_out):
        if entry not in wanted:
            os.unlink(os.path.join(pkg_out, entry))


if __name__ == "__main__":
    main()
