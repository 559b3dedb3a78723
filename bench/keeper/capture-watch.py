#!/usr/bin/env python3
"""Prints "captured" each time a directory directly in DIRECTORY is removed.

The keeper runs the helper in a private directory of TMPDIR and removes it
once the capture is over, so pointing its TMPDIR here tells when each
capture has ended without polling. Prints "ready" once it watches.
usage: capture-watch.py DIRECTORY
"""
import ctypes
import os
import struct
import sys

IN_DELETE, IN_ISDIR = 0x200, 0x40000000
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(sys.argv[1]), IN_DELETE) < 0:
    sys.exit(f"capture-watch: {os.strerror(ctypes.get_errno())}")
print("ready", flush=True)
while True:
    data = os.read(fd, 65536)
    offset = 0
    while offset < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, offset)
        offset += 16 + length
        if mask & IN_DELETE and mask & IN_ISDIR:
            print("captured", flush=True)
