"""Logs every change of an X11 selection's owner as the server reports it
(XFIXES), with who the owner is and what it offers, one line of JSON each:

    x11_selection_log.py [--owners-only] [SELECTION]    (CLIPBOARD unless told)

It prints {"ready": true} once it listens, then for each event
{"event": "set-owner" | "window-destroy" | "client-close",
 "owner": window, "client_base": window & ~resource_id_mask, "pid": the
 owning client's process (X-Resource) or null, "timestamp", "selection_timestamp",
 "wall_ns": time.time_ns() when it was read, "wm_name", "wm_class", "net_wm_pid",
 "targets": [atom names] or null, "data": {target: hex} for the text targets}.
Asking the owner takes round trips to it, so the fields after "wall_ns" are
read after the event, from whoever owns the selection by then; with
--owners-only it asks nothing of the owner ("targets" and "data" are left out),
so that its questions change nothing of what it watches. It runs on
DISPLAY (XAUTHORITY as the display needs) until it is stopped.

Run with Debian's Python, which has python3-xlib: /usr/bin/python3. Used by
the tests on real compositors (tests/desktops/) to see what the compositor's
Xwayland bridge does, and to investigate it by hand.
"""

import json
import sys
import time

from Xlib import X, Xatom
from Xlib.ext import res, xfixes

import x11_connect

TEXT_TARGETS = ("UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8", "text/html",
                "application/x-vesk-test")
EVENTS = {
    xfixes.XFixesSetSelectionOwnerNotify: "set-owner",
    xfixes.XFixesSelectionWindowDestroyNotify: "window-destroy",
    xfixes.XFixesSelectionClientCloseNotify: "client-close",
}


def property_text(connection, window, name):
    try:
        reply = window.get_full_property(connection.intern_atom(name), X.AnyPropertyType)
    except Exception:  # the window went away
        return None
    if reply is None:
        return None
    if isinstance(reply.value, (bytes, str)):
        value = reply.value if isinstance(reply.value, bytes) else reply.value.encode()
        return value.decode("utf-8", "replace")
    return list(reply.value)


def client_pid(connection, owner, mask):
    try:
        spec = {"client": owner, "mask": res.LocalClientPIDMask}
        for answer in connection.res_query_client_ids([spec]).ids:
            if answer.spec.mask == res.LocalClientPIDMask and answer.value:
                return answer.value[0]
    except Exception:
        return None
    return None


def convert(connection, requestor, selection, target, deadline_s=2.0):
    """The owner's answer for TARGET as bytes (atoms as a list of names), or None."""
    target_atom = connection.intern_atom(target)
    destination = connection.intern_atom("VESK_SELECTION_LOG")
    requestor.convert_selection(selection, target_atom, destination, X.CurrentTime)
    connection.flush()
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        while connection.pending_events():
            event = connection.next_event()
            if event.type == X.SelectionNotify and event.requestor.id == requestor.id:
                if event.property == X.NONE:
                    return None
                reply = requestor.get_full_property(destination, X.AnyPropertyType, sizehint=1 << 20)
                requestor.delete_property(destination)
                if reply is None:
                    return None
                if reply.property_type == Xatom.ATOM:
                    return [connection.get_atom_name(atom) for atom in reply.value]
                if reply.property_type == connection.intern_atom("INCR"):
                    return "INCR"
                value = reply.value
                return value if isinstance(value, bytes) else bytes(value)
            pending.append(event)
        time.sleep(0.005)
    return None


pending = []


def main():
    arguments = sys.argv[1:]
    owners_only = "--owners-only" in arguments
    arguments = [argument for argument in arguments if argument != "--owners-only"]
    name = arguments[0] if arguments else "CLIPBOARD"
    connection = x11_connect.display()
    if not connection.has_extension("XFIXES"):
        sys.exit("x11_selection_log: the display has no XFIXES")
    connection.xfixes_query_version()
    mask = connection.display.info.resource_id_mask
    selection = connection.intern_atom(name)
    root = connection.screen().root
    requestor = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    connection.xfixes_select_selection_input(
        root, selection, xfixes.XFixesSetSelectionOwnerNotifyMask | xfixes.XFixesSelectionWindowDestroyNotifyMask
        | xfixes.XFixesSelectionClientCloseNotifyMask)
    connection.sync()
    print(json.dumps({"ready": True}), flush=True)
    base_event = connection.extension_event.SetSelectionOwnerNotify[0]
    while True:
        event = pending.pop(0) if pending else connection.next_event()
        if event.type != base_event:
            continue
        owner = event.owner.id if hasattr(event.owner, "id") else event.owner
        line = {
            "event": EVENTS.get(event.sub_code, str(event.sub_code)),
            "owner": owner,
            "client_base": owner & ~mask,
            "timestamp": event.timestamp,
            "selection_timestamp": event.selection_timestamp,
            "wall_ns": time.time_ns(),
        }
        if owner != X.NONE:
            window = connection.create_resource_object("window", owner)
            line["pid"] = client_pid(connection, owner, mask)
            line["wm_name"] = property_text(connection, window, "WM_NAME")
            line["wm_class"] = property_text(connection, window, "WM_CLASS")
            line["net_wm_pid"] = property_text(connection, window, "_NET_WM_PID")
        if owner != X.NONE and not owners_only:
            targets = convert(connection, requestor, selection, "TARGETS")
            line["targets"] = targets
            line["data"] = {}
            if isinstance(targets, list):
                for target in targets:
                    if target in TEXT_TARGETS:
                        value = convert(connection, requestor, selection, target)
                        line["data"][target] = value.hex() if isinstance(value, bytes) else value
        print(json.dumps(line), flush=True)


if __name__ == "__main__":
    main()
