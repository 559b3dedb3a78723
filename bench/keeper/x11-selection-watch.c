// Prints "NANOSECONDS TEXT" (CLOCK_REALTIME) each time CLIPBOARD gets a new
// owner and its UTF8_STRING has been read from that owner.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

// Waits for a round trip to the server. The 0 asks it to create the atom if the name is new, and
// the reply is ours to free.
static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t atom = r->atom;
  free(r);
  return atom;
}

int main(void) {
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  // xcb_connect reports failure through the connection object and does not return NULL, so this is
  // the test to make.
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!fixes->present) return 1;
  // XFIXES expects a client to state its version before it uses other requests; the answer itself
  // is not needed.
  free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), NULL));
  xcb_atom_t clipboard = intern(c, "CLIPBOARD"), utf8 = intern(c, "UTF8_STRING"), into = intern(c, "GAP_WATCH");
  xcb_window_t window = xcb_generate_id(c);
  // Never mapped: the window only receives the events and carries the property that the owner
  // writes the text into.
  xcb_create_window(c, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0,
                    NULL);
  xcb_xfixes_select_selection_input(c, window, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(c);
  printf("ready\n");
  fflush(stdout);
  xcb_generic_event_t* event;
  while ((event = xcb_wait_for_event(c)) != NULL) {
    // The top bit marks events sent by another client, as an owner's SelectionNotify is, so it is
    // masked off before comparing.
    uint8_t type = event->response_type & 0x7f;
    // Extension events are numbered from a base the server assigns, so the number is known only at
    // run time.
    if (type == fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      xcb_xfixes_selection_notify_event_t* e = (xcb_xfixes_selection_notify_event_t*)event;
      if (e->owner != XCB_NONE) {
        // Only asks for the text. The owner's answer arrives later as a SelectionNotify event,
        // handled in the branch below.
        xcb_convert_selection(c, window, clipboard, utf8, into, e->selection_timestamp);
        xcb_flush(c);
      }
    } else if (type == XCB_SELECTION_NOTIFY) {
      xcb_selection_notify_event_t* e = (xcb_selection_notify_event_t*)event;
      // No property means that the owner refused the conversion, so nothing is printed.
      if (e->property != XCB_NONE) {
        // The 1 deletes the property once it is read to its end. The length is in 32-bit units, so
        // 1 << 20 allows 4 MiB.
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), NULL);
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (r != NULL) {
          // At 2 s and 5 ns this prints 2000000005. The precision bounds the text, because a
          // property value has no terminating zero.
          printf("%lld %.*s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, xcb_get_property_value_length(r),
                 (const char*)xcb_get_property_value(r));
          fflush(stdout);
          free(r);
        }
      }
    }
    free(event);
  }
  return 0;
}
