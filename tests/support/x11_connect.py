"""Connects python3-xlib to DISPLAY the way libxcb does on Linux: through the
abstract socket first, then the file in /tmp/.X11-unix. python3-xlib tries the
file first whenever one exists, and a file that a finished X server left
behind (other test runs start and end servers all the time) refuses the
connection although the live server on that display listens on the abstract
socket.

    import x11_connect
    connection = x11_connect.display()     # an Xlib.display.Display
"""

import socket

from Xlib import display as xlib_display
from Xlib.support import unix_connect

_file_first = unix_connect._get_unix_socket


def _abstract_first(address):
    if isinstance(address, str) and address.startswith("/tmp/.X11-unix/"):
        try:
            return _file_first("\0" + address)
        except socket.error:
            pass
    return _file_first(address)


unix_connect._get_unix_socket = _abstract_first


def display(name=None):
    return xlib_display.Display(name)
