"""Waits until some client answers as the X11 clipboard manager: the owner of
CLIPBOARD_MANAGER lists SAVE_TARGETS among its targets. xclip cannot name that
selection, so GTK 3 asks. Exits 0 once it does, 1 after about 30 seconds.
Run with Debian's Python, which has GTK's bindings:

    /usr/bin/python3 await-clipboard-manager.py
"""
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

manager = Gtk.Clipboard.get(Gdk.Atom.intern("CLIPBOARD_MANAGER", False))
for _ in range(300):
    found, targets = manager.wait_for_targets()
    if found and "SAVE_TARGETS" in [target.name() for target in targets]:
        sys.exit(0)
    time.sleep(0.1)
sys.exit("the keeper did not become the clipboard manager")
