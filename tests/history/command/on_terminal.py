#!/usr/bin/env python3
"""Runs a program with its standard output on a pseudo-terminal of its own.

usage: on_terminal.py COLUMNS PROGRAM [ARGUMENT]...

The terminal is COLUMNS wide (as TIOCGWINSZ tells) before the program starts,
and writes what it gets unchanged (no CR added before LF); what the program
wrote there goes to standard output, its standard error stays ours, and the
program's exit status is ours.
"""
import fcntl
import os
import struct
import subprocess
import sys
import termios

columns = int(sys.argv[1])
controller, terminal = os.openpty()
fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
attributes = termios.tcgetattr(terminal)
attributes[1] &= ~termios.OPOST
termios.tcsetattr(terminal, termios.TCSANOW, attributes)
child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=terminal)
os.close(terminal)
written = bytearray()
while True:
    try:
        piece = os.read(controller, 65536)
    except OSError:  # EIO once the program's end is closed
        break
    if not piece:
        break
    written += piece
sys.stdout.buffer.write(written)
sys.exit(child.wait())
