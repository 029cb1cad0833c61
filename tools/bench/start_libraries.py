#!/usr/bin/env python3
"""Start-up to exit with libcurl opened on first use against mapped at start.

Usage: python3 tools/bench/start_libraries.py build/bin/korvan

Spawns /bin/true, `korvan -homepath T +quit` and the same with libcurl
preloaded (what linking it did) in turn, 15 times each, and prints the
medians; then the dynamic loader's start-up time (LD_DEBUG=statistics) of
both, median of 9. The figures are in bench/README.md.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def spawn(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def loader_cycles(command, env):
    err = subprocess.run(command, env=dict(env, LD_DEBUG="statistics"), capture_output=True, text=True).stderr
    for line in err.splitlines():
        if "total startup time in dynamic loader" in line:
            return int(line.split(":")[-1].split()[0])
    raise RuntimeError("no loader statistics in the output")


def main():
    with tempfile.TemporaryDirectory() as home:
        korvan = [sys.argv[1], "-homepath", home, "-set", "common.breakpad.enabled", "0", "+quit"]
        plain = dict(os.environ)
        preloaded = dict(plain, LD_PRELOAD="libcurl.so.4")
        spawn(korvan, plain)  # the home's caches
        runs = {"/bin/true": [], "korvan": [], "korvan, libcurl at start-up": []}
        for _ in range(15):
            runs["/bin/true"].append(spawn(["/bin/true"], plain))
            runs["korvan"].append(spawn(korvan, plain))
            runs["korvan, libcurl at start-up"].append(spawn(korvan, preloaded))
        for name, times in runs.items():
            print(f"{name}: median {statistics.median(times) * 1000:.1f} ms")
        for name, env in (("korvan", plain), ("korvan, libcurl at start-up", preloaded)):
            cycles = statistics.median(loader_cycles(korvan, env) for _ in range(9))
            print(f"{name}: dynamic loader {cycles / 1e6:.2f} M cycles")


if __name__ == "__main__":
    main()
