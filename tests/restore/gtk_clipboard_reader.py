"""Reads CLIPBOARD the way a GTK 3 application pastes: the text, the raw
bytes of one type, and that type decoded as an image by GdkPixbuf. Prints
one JSON line."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

image_type = sys.argv[1]
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
text = clipboard.wait_for_text()
contents = clipboard.wait_for_contents(Gdk.Atom.intern(image_type, False))
pixbuf = clipboard.wait_for_image()
print(json.dumps({
    "text": text,
    "bytes": contents.get_data().hex() if contents is not None else None,
    "image": [pixbuf.get_width(), pixbuf.get_height()] if pixbuf is not None else None,
}))
