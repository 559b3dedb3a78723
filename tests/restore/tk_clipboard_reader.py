"""Reads CLIPBOARD the way a Tk application pastes (Tk reads each property in
one request of at most 100,000 32-bit units and refuses a larger one), and
writes the text in UTF-8 to standard output."""

import sys
import tkinter

root = tkinter.Tk()
root.withdraw()
text = root.selection_get(selection="CLIPBOARD", type=sys.argv[1])
sys.stdout.buffer.write(text.encode("utf-8"))
