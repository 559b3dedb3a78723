#!/usr/bin/env python3
"""Writes, with Python's plistlib, a snapshot file whose objects are shared the
way a Python producer would share them: one item dictionary listed twice, one
representation dictionary listed three times, equal bytes and strings stored
once, and the snapshot's keys in the reverse of the records' field order.

  plistlib_shared_objects.py FILE
"""
import plistlib
import sys

png = {"type": "image/png", "data": b"\x89PNG\r\n\x1a\n"}
text = {"type": "text/plain;charset=utf-8", "data": "caf\u00e9 \U0001F600".encode()}
item = {"representations": [png, text, png, png]}
snapshot = {
    "byteCount": -1,
    "typeCount": 2**63 - 1,
    "items": [item, item, {"representations": []}],
    "sourceChangeCount": -(2**63),
}
with open(sys.argv[1], "wb") as handle:
    plistlib.dump({"snapshot": snapshot, "failure": "changed-during-read"}, handle,
                  fmt=plistlib.FMT_BINARY, sort_keys=False)
