"""A native Wayland application (Qt 5, QT_QPA_PLATFORM=wayland) that copies
on a real key press, and a native Wayland reader, for the tests on real
compositors (tests/desktops/).

    wayland_qt_clipboard.py copy [text]
    wayland_qt_clipboard.py read

copy shows a window and prints "focused" once the compositor has given it the
keyboard. These compositors ignore a selection set without the serial of a
real input event, so it copies only when it gets the key press ctrl+c (sent
with xdotool to the X server the nested compositor runs on): it then sets
the clipboard to text/plain (Qt also offers it as text/plain;charset=utf-8),
text/html and application/x-vesk-test (the bytes 0 to 255) and prints
"copied " and what it offers, as read prints a selection ({"data": ...}).
With "text" it copies the text alone, as a plain text editor does
(text/plain and text/plain;charset=utf-8). SIGTERM ends it the way an
application ends when its window is closed (the window goes, then the
connection); a test kills it (SIGKILL) for the other way.

read shows a window; a Wayland client is told of the selection only while it
has the keyboard, and then of every change while it keeps it. Once focused it
prints one line of JSON for the selection at that moment and another for each
change after it: {"types": [the MIME types, as offered],
"data": {type: the bytes as hex}, "wall_ns": time.time_ns() once it has read
them all} ("types": [] when the clipboard is empty).
It runs until it is stopped (SIGTERM).

Run with Debian's Python, which has PyQt5: /usr/bin/python3.
"""

import json
import os
import signal
import socket
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "wayland")

from PyQt5 import QtCore, QtGui, QtWidgets  # noqa: E402

TEXT = "vesk native Wayland copy \u00e9\u00e8 \u2713"
HTML = "<b>vesk</b> native Wayland copy"
BINARY_TYPE = "application/x-vesk-test"
BINARY = bytes(range(256))


def offered(text_only):
    """What a copy offers, by type, the bytes as hex, as read prints them."""
    selection = {"text/plain": TEXT.encode().hex(), "text/plain;charset=utf-8": TEXT.encode().hex()}
    if not text_only:
        selection.update({"text/html": HTML.encode().hex(), BINARY_TYPE: BINARY.hex()})
    return selection


def say(line):
    print(line, flush=True)


class Copier(QtWidgets.QWidget):
    def __init__(self, text_only):
        super().__init__()
        self.text_only = text_only
        self.setWindowTitle("vesk copy")
        self.resize(300, 200)
        self.said_focused = False

    def changeEvent(self, event):
        super().changeEvent(event)
        if event.type() == QtCore.QEvent.ActivationChange and self.isActiveWindow() and not self.said_focused:
            self.said_focused = True
            say("focused")

    def keyPressEvent(self, event):
        if event.matches(QtGui.QKeySequence.Copy):
            data = QtCore.QMimeData()
            data.setText(TEXT)
            if not self.text_only:
                data.setHtml(HTML)
                data.setData(BINARY_TYPE, QtCore.QByteArray(BINARY))
            QtWidgets.QApplication.clipboard().setMimeData(data)
            say("copied " + json.dumps({"data": offered(self.text_only)}))
        else:
            super().keyPressEvent(event)


class Reader(QtWidgets.QWidget):
    def __init__(self):
        super().__init__()
        self.setWindowTitle("vesk read")
        self.resize(300, 200)
        self.focused = False
        QtWidgets.QApplication.clipboard().dataChanged.connect(self.changed)

    def changeEvent(self, event):
        super().changeEvent(event)
        if event.type() == QtCore.QEvent.ActivationChange and self.isActiveWindow() and not self.focused:
            self.focused = True
            self.report()

    def changed(self):
        if self.focused:
            self.report()

    def report(self):
        data = QtWidgets.QApplication.clipboard().mimeData()
        types = list(data.formats()) if data is not None else []
        contents = {kind: bytes(data.data(kind)).hex() for kind in types}
        say(json.dumps({"types": types, "data": contents, "wall_ns": time.time_ns()}))


def main():
    arguments = sys.argv[1:]
    if arguments not in (["copy"], ["copy", "text"], ["read"]):
        sys.exit("usage: wayland_qt_clipboard.py copy [text] | read")
    application = QtWidgets.QApplication(sys.argv[:1])
    if QtGui.QGuiApplication.platformName() != "wayland":
        sys.exit("wayland_qt_clipboard: Qt runs on %s, not on Wayland" % QtGui.QGuiApplication.platformName())
    window = Copier(arguments[1:] == ["text"]) if arguments[0] == "copy" else Reader()
    # SIGTERM reaches the main loop through a socket pair: Python runs its
    # handlers only between Qt's calls into it.
    wake, woken = socket.socketpair()
    wake.setblocking(False)
    signal.set_wakeup_fd(wake.fileno())
    signal.signal(signal.SIGTERM, lambda number, frame: None)
    terminated = QtCore.QSocketNotifier(woken.fileno(), QtCore.QSocketNotifier.Read)

    def end():
        terminated.setEnabled(False)
        window.close()
        application.quit()

    terminated.activated.connect(end)
    window.show()
    sys.exit(application.exec_())


if __name__ == "__main__":
    main()
