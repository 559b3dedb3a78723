#!/usr/bin/env python3
"""Writes snapshot files made by Python's plistlib as fuzzer seeds: sorted and
unsorted keys, shared dictionaries and payloads, UTF-16 text, wide integers,
and values of kinds no record reads.

  plistlib_seeds.py DIRECTORY
"""
import os
import plistlib
import sys

png = {"type": "image/png", "data": b"\x89PNG\r\n\x1a\n" + bytes(range(32))}
text = {"type": "text/plain;charset=utf-8", "data": "caf\u00e9 \U0001F600".encode()}
item = {"representations": [png, text, png]}
values = {
    "shared": {"snapshot": {"sourceChangeCount": -(2**63), "items": [item, item, {"representations": []}],
                            "typeCount": 2**63 - 1, "byteCount": 0}},
    "unsorted": {"snapshot": {"byteCount": 5, "typeCount": 1, "items": [{"representations": [text]}],
                              "sourceChangeCount": 70000}},
    "extras": {"failure": "unreadable-type", "note": 1.5, "when": True, "list": [[1, 2], {"k": b""}],
               "big": 2**64 - 1},
    "failure": {"failure": "empty-item"},
}
for name, value in values.items():
    for sort_keys in (False, True):
        path = os.path.join(sys.argv[1], f"plistlib-{name}-{'sorted' if sort_keys else 'unsorted'}.plist")
        with open(path, "wb") as handle:
            plistlib.dump(value, handle, fmt=plistlib.FMT_BINARY, sort_keys=sort_keys)
