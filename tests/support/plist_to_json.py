#!/usr/bin/env python3
"""Bridges Python's plistlib and the tests, as an independent reader and writer.

  plist_to_json.py load FILE            print FILE's value as JSON
  plist_to_json.py load-all FILE...     print the values of all FILEs as one JSON array
  plist_to_json.py dump JSON FILE [--sorted]
                                        write the value in file JSON to FILE as a binary plist

In the JSON form, data objects are {"$data": "<hex>"}; everything else maps directly.
"""
import json
import plistlib
import sys


def to_json(value):
    if isinstance(value, bytes):
        return {"$data": value.hex()}
    if isinstance(value, dict):
        return {key: to_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [to_json(item) for item in value]
    if isinstance(value, bool) or isinstance(value, float):
        raise SystemExit(f"unexpected value kind: {type(value).__name__}")
    return value


def from_json(value):
    if isinstance(value, dict):
        if set(value) == {"$data"}:
            return bytes.fromhex(value["$data"])
        return {key: from_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [from_json(item) for item in value]
    return value


def load(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if not data.startswith(b"bplist00"):
        raise SystemExit(f"not a binary property list: {path}")
    return to_json(plistlib.loads(data, fmt=plistlib.FMT_BINARY))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "load":
        json.dump(load(sys.argv[2]), sys.stdout)
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "load-all":
        json.dump([load(path) for path in sys.argv[2:]], sys.stdout)
        return
    if len(sys.argv) >= 4 and sys.argv[1] == "dump":
        with open(sys.argv[2], encoding="utf-8") as handle:
            value = from_json(json.load(handle))
        with open(sys.argv[3], "wb") as handle:
            plistlib.dump(value, handle, fmt=plistlib.FMT_BINARY, sort_keys="--sorted" in sys.argv[4:])
        return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
