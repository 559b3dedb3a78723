"""A clipboard owner written with a real toolkit, for the capture tests.

    toolkit_owner.py TOOLKIT SELECTION CONTENT [store[:TARGET,...]]

TOOLKIT is tk, gtk3, gtk4 or qt5; SELECTION is CLIPBOARD or PRIMARY; CONTENT
is "text:TEXT", "file:PATH" (the UTF-8 text in PATH, for text longer than a
command line may be), "image:SIZE" (a SIZE x SIZE pixel image, GTK only),
"mixed" (Qt: text, HTML, URLs, an image and a binary type holding NUL and 0xFF
bytes) or "marked:MARK:TEXT" (Qt, GTK 3: TEXT as a password manager copies it,
with x-kde-passwordManagerHint holding MARK).
Prints "ready" once the toolkit has claimed the selection and gone back to
its main loop, then serves requests until it is stopped.

With "store" (GTK 3, text), it then asks the clipboard manager to keep the
text (Gtk.Clipboard.store), naming TARGETs or, without them, leaving the
choice to the manager; once store returns it prints "stored MILLISECONDS"
(how long store waited) and exits.
"""

import os
import sys
import time

BINARY = b"\x00\xff\x00binary\xff\x00"
HINT = "x-kde-passwordManagerHint"


def text_of(content):
    """The text CONTENT names, or None when it names no text."""
    if content.startswith("text:"):
        return content[len("text:"):]
    if content.startswith("file:"):
        with open(content[len("file:"):], encoding="utf-8", newline="") as source:
            return source.read()
    return None


def ready():
    print("ready", flush=True)
    return False  # an idle callback that runs once


def pixbuf(size):
    from gi.repository import GdkPixbuf

    image = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, size, size)
    image.fill(0x3366CCFF)
    return image


def run_tk(selection, content):
    import tkinter

    root = tkinter.Tk()
    root.withdraw()
    text = text_of(content)
    if selection == "CLIPBOARD":
        root.clipboard_clear()
        root.clipboard_append(text)
    else:
        root.selection_handle(lambda offset, length: text[int(offset):int(offset) + int(length)],
                              selection=selection)
        root.selection_own(selection=selection)
    root.update()
    root.after_idle(ready)
    root.mainloop()


def marked(content):
    mark, text = content[len("marked:"):].split(":", 1)
    return mark, text


def own_marked_gtk3(Gdk, Gtk, selection, content):
    # Gtk.Clipboard.set_with_data is not reachable from Python: the selection
    # is owned by a widget that lists the text targets and the mark.
    mark, text = marked(content)
    atom = Gdk.SELECTION_PRIMARY if selection == "PRIMARY" else Gdk.SELECTION_CLIPBOARD
    widget = Gtk.Invisible()
    targets = ["UTF8_STRING", "text/plain;charset=utf-8", HINT]
    for info, name in enumerate(targets):
        Gtk.selection_add_target(widget, atom, Gdk.Atom.intern(name, False), info)

    def answer(_widget, data, info, _time):
        if targets[info] == HINT:
            data.set(Gdk.Atom.intern(HINT, False), 8, mark.encode())
        else:
            data.set_text(text, -1)

    widget.connect("selection-get", answer)
    if not Gtk.selection_owner_set(widget, atom, Gdk.CURRENT_TIME):
        raise SystemExit("gtk3 could not own " + selection)
    return widget


def store_gtk3(Gdk, Gtk, clipboard, store):
    print("ready", flush=True)
    if store != "store":
        names = store[len("store:"):].split(",")
        clipboard.set_can_store([Gtk.TargetEntry.new(name, 0, info) for info, name in enumerate(names)])
    started = time.monotonic()
    clipboard.store()
    print("stored %d" % ((time.monotonic() - started) * 1000), flush=True)
    # Not Gtk.main_quit: leaving gtk_main asks the manager to store once more.
    os._exit(0)


def run_gtk3(selection, content, store=None):
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, GLib, Gtk

    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY if selection == "PRIMARY" else Gdk.SELECTION_CLIPBOARD)
    owner = None
    text = text_of(content)
    if content.startswith("marked:"):
        owner = own_marked_gtk3(Gdk, Gtk, selection, content)
    elif text is not None:
        clipboard.set_text(text, -1)
    else:
        clipboard.set_image(pixbuf(int(content[len("image:"):])))
    if store is not None:
        GLib.idle_add(store_gtk3, Gdk, Gtk, clipboard, store)
    else:
        GLib.idle_add(ready)
    Gtk.main()
    del owner


def run_gtk4(selection, content):
    import gi

    gi.require_version("Gtk", "4.0")
    gi.require_version("Gdk", "4.0")
    from gi.repository import Gdk, GLib, GObject, Gtk

    Gtk.init()
    display = Gdk.Display.get_default()
    clipboard = display.get_primary_clipboard() if selection == "PRIMARY" else display.get_clipboard()
    text = text_of(content)
    if text is not None:
        clipboard.set(text)
    else:
        # Typed as GdkTexture, not the subclass, or no serializer offers it.
        texture = Gdk.Texture.new_for_pixbuf(pixbuf(int(content[len("image:"):])))
        clipboard.set_content(Gdk.ContentProvider.new_for_value(GObject.Value(Gdk.Texture, texture)))
    GLib.idle_add(ready)
    GLib.MainLoop().run()


def run_qt5(selection, content):
    from PyQt5.QtCore import QByteArray, QMimeData, QTimer, QUrl
    from PyQt5.QtGui import QClipboard, QColor, QImage
    from PyQt5.QtWidgets import QApplication

    application = QApplication(sys.argv[:1])
    mode = QClipboard.Selection if selection == "PRIMARY" else QClipboard.Clipboard
    text = text_of(content)
    if text is not None:
        application.clipboard().setText(text, mode)
    elif content.startswith("marked:"):
        # As KeePassXC does it.
        mark, text = marked(content)
        data = QMimeData()
        data.setText(text)
        data.setData(HINT, QByteArray(mark.encode()))
        application.clipboard().setMimeData(data, mode)
    else:
        data = QMimeData()
        data.setText("mixed text \u00e9")
        data.setHtml("<b>bold</b> \u00e9")
        data.setUrls([QUrl("file:///tmp/a b.txt"), QUrl("https://example.org/")])
        data.setData("application/x-vesk-binary", QByteArray(BINARY))
        # 32 pixels wide: Qt's ICO writer leaves the padding of narrower mask rows
        # uninitialized, so two requests would differ.
        image = QImage(32, 32, QImage.Format_ARGB32)
        image.fill(QColor(10, 20, 30))
        data.setImageData(image)
        application.clipboard().setMimeData(data, mode)
    QTimer.singleShot(0, ready)
    application.exec_()


def main():
    toolkit, selection, content = sys.argv[1:4]
    runner = {"tk": run_tk, "gtk3": run_gtk3, "gtk4": run_gtk4, "qt5": run_qt5}[toolkit]
    runner(selection, content, *sys.argv[4:5])


if __name__ == "__main__":
    main()
