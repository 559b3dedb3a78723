#!/usr/bin/env bash
# How long one reader waits for clipboard-snapshot-restore while another
# floods it with a MULTIPLE: requestor A asks for PAIRS (target, property)
# pairs of a MEBIBYTES-large type (taking turns over 8 properties), and right
# after the server has taken A's request in, requestor B asks for a small
# text. Prints B's wait and A's, in ms, from a private Xvfb.
#
#   bench/multiple-flood.sh [RESTORE] [PAIRS] [MEBIBYTES]
#
# RESTORE defaults to the release build's executable, PAIRS to 3000,
# MEBIBYTES (a fraction too: 0.24 is below the largest property) to 8.
set -euo pipefail
cd "$(dirname "$0")/.."

restore=${1:-build/default/bin/clipboard-snapshot-restore}
pairs=${2:-3000}
mebibytes=${3:-8}
[[ -x $restore ]] || { echo "no $restore (build the default preset first)" >&2; exit 1; }

source tests/support/private-x-display.sh
work=$(mktemp -d)
cleanup() {
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/snapshot.plist" "$mebibytes" <<'PYTHON'
import os, plistlib, sys
data = os.urandom(int(float(sys.argv[2]) * (1 << 20)))
representations = [{"type": "image/png", "data": data}, {"type": "UTF8_STRING", "data": b"for B"}]
snapshot = {"sourceChangeCount": 0, "items": [{"representations": representations}],
            "typeCount": 2, "byteCount": len(data) + 5}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"snapshot": snapshot}, f, fmt=plistlib.FMT_BINARY)
PYTHON

start_private_display
export DISPLAY=$private_display
"$restore" "$work/snapshot.plist"

# Two requestors through libxcb itself (ctypes), each on its own connection.
python3 - "$pairs" <<'PYTHON'
import ctypes, struct, sys, time

xcb = ctypes.CDLL("libxcb.so.1")
xcb.xcb_connect.restype = ctypes.c_void_p
xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
xcb.xcb_get_setup.restype = ctypes.c_void_p
xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]
class ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]
xcb.xcb_setup_roots_iterator.restype = ScreenIterator
xcb.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
xcb.xcb_generate_id.restype = ctypes.c_uint32
xcb.xcb_generate_id.argtypes = [ctypes.c_void_p]
for name in ("xcb_intern_atom", "xcb_create_window", "xcb_change_property", "xcb_convert_selection",
             "xcb_get_input_focus"):
    getattr(xcb, name).restype = ctypes.c_uint  # the cookie's sequence
xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
xcb.xcb_intern_atom_reply.restype = ctypes.POINTER(ctypes.c_uint32)
xcb.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
xcb.xcb_get_input_focus.argtypes = [ctypes.c_void_p]
xcb.xcb_get_input_focus_reply.restype = ctypes.c_void_p
xcb.xcb_get_input_focus_reply.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
xcb.xcb_create_window.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int16,
                                  ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16,
                                  ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]
xcb.xcb_change_property.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                    ctypes.c_uint8, ctypes.c_uint32, ctypes.c_void_p]
xcb.xcb_convert_selection.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_uint32, ctypes.c_uint32]
xcb.xcb_flush.argtypes = [ctypes.c_void_p]
xcb.xcb_wait_for_event.restype = ctypes.POINTER(ctypes.c_uint8 * 32)
xcb.xcb_wait_for_event.argtypes = [ctypes.c_void_p]

class Requestor:
    def __init__(self):
        self.c = xcb.xcb_connect(None, None)
        root = xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(self.c)).data[0]
        self.window = xcb.xcb_generate_id(self.c)
        xcb.xcb_create_window(self.c, 0, self.window, root, 0, 0, 1, 1, 0, 2, 0, 0, None)  # InputOnly
    def atom(self, name):
        reply = xcb.xcb_intern_atom_reply(self.c, xcb.xcb_intern_atom(self.c, 0, len(name), name.encode()), None)
        return reply[2]  # response_type, pad, sequence, length, then the atom
    def sync(self):
        xcb.xcb_get_input_focus_reply(self.c, xcb.xcb_get_input_focus(self.c), None)
    def ask(self, target, prop):
        xcb.xcb_convert_selection(self.c, self.window, self.atom("CLIPBOARD"), self.atom(target), self.atom(prop), 0)
        xcb.xcb_flush(self.c)
    def answer(self):
        while True:
            event = bytes(xcb.xcb_wait_for_event(self.c).contents)
            if event[0] & 0x7F == 31:  # SelectionNotify
                return struct.unpack_from("=I", event, 20)[0]

pairs = int(sys.argv[1])
a, b = Requestor(), Requestor()
image = a.atom("image/png")
items = []
for i in range(pairs):
    items += [image, a.atom("VESK_P%d" % (i % 8))]
array = (ctypes.c_uint32 * len(items))(*items)
xcb.xcb_change_property(a.c, 0, a.window, a.atom("VESK_PAIRS"), a.atom("ATOM_PAIR"), 32, len(items), array)
b.atom("VESK_TEXT")
start = time.monotonic()
a.ask("MULTIPLE", "VESK_PAIRS")
a.sync()  # the server has taken A's request in
asked = time.monotonic()
b.ask("UTF8_STRING", "VESK_TEXT")
b_answer = b.answer()
b_time = time.monotonic() - asked
a_answer = a.answer()
a_time = time.monotonic() - start
print("MULTIPLE of %d pairs: B answered after %.1f ms (%s), A after %.1f ms (%s)" % (
    pairs, b_time * 1e3, "converted" if b_answer else "refused", a_time * 1e3, "converted" if a_answer else "refused"))
PYTHON
