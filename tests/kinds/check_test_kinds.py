#!/usr/bin/env python3
"""Checks that every test of a build tree carries one of the kinds as a
label (unit, process, gl, data) and that those starting the real executable
or needing GL wait for the warm GLSL caches.

    check_test_kinds.py <ctest> <build dir>
"""
import json
import subprocess
import sys

KINDS = {"unit", "process", "gl", "data"}


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    faults = []
    tests = json.loads(listing)["tests"]
    for test in tests:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels = set(props.get("LABELS", []))
        kinds = labels & KINDS
        if not kinds:
            faults.append(f"{test['name']}: no kind among its labels {sorted(labels)}")
            continue
        if "unit" in kinds and len(kinds) > 1:
            faults.append(f"{test['name']}: unit and {sorted(kinds - {'unit'})}")
        required = set(props.get("FIXTURES_REQUIRED", []))
        setup = set(props.get("FIXTURES_SETUP", []))
        if kinds & {"process", "gl"} and "glsl_cache" not in required | setup:
            faults.append(f"{test['name']}: {sorted(kinds)} without the glsl_cache fixture")
    for fault in faults:
        print(fault)
    print(f"{len(tests)} tests, {len(faults)} without a proper kind")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
