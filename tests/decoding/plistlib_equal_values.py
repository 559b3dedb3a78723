#!/usr/bin/env python3
"""Writes, with Python's plistlib, a snapshot of one item whose COUNT
representations all hold the same SIZE bytes under the same type. plistlib
stores equal values once, so the file stays small however many
representations share them.

  plistlib_equal_values.py FILE COUNT SIZE
"""
import plistlib
import sys

path, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
payload = bytes((i * 7 + 3) % 256 for i in range(size))
representations = [{"type": "image/png", "data": payload} for _ in range(count)]
snapshot = {
    "sourceChangeCount": 5,
    "items": [{"representations": representations}],
    "typeCount": count,
    "byteCount": count * size,
}
with open(path, "wb") as handle:
    plistlib.dump({"snapshot": snapshot}, handle, fmt=plistlib.FMT_BINARY, sort_keys=False)
