// Watching X11 selections change hands on a private Xvfb, with real owners
// (xclip, our own selection owner, GTK 3), the clipboard manager's role as
// GTK's Gtk.Clipboard.store() uses it, and the one keeper's claim.

#include "x11/X11SelectionOwner.h"
#include "x11/X11SelectionWatcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

using platform::ClipboardChange;
using platform::ClipboardWatcher;
using Kind = ClipboardChange::Kind;

// Bounds each single wait, not a whole test: awaitChanges and Requestor::await start it afresh
// every time they block, so a test with several waits can run longer than this.
constexpr auto kPatience = std::chrono::seconds(30);  // a safety net against a hung test

// Turns a kind into text so that a failed comparison prints words instead of raw enum values. A
// value outside the four cases falls through to "?".
std::string nameOf(Kind kind) {
  switch (kind) {
    case Kind::taken:
      return "taken";
    case Kind::ownerGone:
      return "ownerGone";
    case Kind::cleared:
      return "cleared";
    case Kind::saveRequested:
      return "saveRequested";
  }
  return "?";
}

// Keeps order and number but drops holder, request and types, so comparing the result with a whole
// list also fails on an extra, missing or misplaced change.
std::vector<std::string> kindsOf(const std::vector<ClipboardChange>& changes) {
  std::vector<std::string> kinds;
  for (const ClipboardChange& change : changes) kinds.push_back(nameOf(change.kind));
  return kinds;
}

// True also when poll reports an error or hang-up on the descriptor, since those count as events
// too. A timeout (30 s, passed as 30000 ms) or a failed poll gives false.
bool readable(int descriptor) {
  pollfd waited{descriptor, POLLIN, 0};
  return ::poll(&waited, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) > 0;
}

// Takes changes, blocking on the descriptor between takings as a keeper does,
// until at least `count` have come.
std::vector<ClipboardChange> awaitChanges(ClipboardWatcher& watcher, std::size_t count) {
  std::vector<ClipboardChange> changes;
  for (;;) {
    // Taking comes before blocking because events may already have been read off the socket, for
    // instance during owned()'s round trip; the descriptor would then stay quiet although changes
    // are waiting.
    for (ClipboardChange& change : watcher.takeChanges()) changes.push_back(std::move(change));
    // May return more than `count`, as one taking can bring several. When the wait fails it
    // returns what has come so far, so the caller's comparison shows the shortfall instead of the
    // test hanging.
    if (changes.size() >= count || !readable(watcher.descriptor())) return changes;
  }
}

// The changes that came before a round trip made now: what a server sent
// before then has all arrived.
std::vector<ClipboardChange> changesUntilNow(ClipboardWatcher& watcher) {
  // Called for its round trip alone; the result is dropped. Without it, an empty list could merely
  // mean that an event was still on its way.
  watcher.owned();
  return watcher.takeChanges();
}

const Bytes kText = bytesOf("watched text");

// Our own selection owner, holding `selection` with a little text.
std::unique_ptr<platform::ClipboardOwner> ownSelection(const std::string& selection) {
  // The caller must keep the returned owner for as long as the selection should be held:
  // destroying it ends the ownership, which the watcher reports as ownerGone.
  auto owner = platform::makeX11ClipboardOwner(selection);
  owner->acquire({{"UTF8_STRING", kText}});
  return owner;
}

// A requestor of our own, asking the clipboard manager for a target.
class Requestor {
 public:
  explicit Requestor(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("cannot connect to " + display);
    window_ = xcb_generate_id(connection_);
    // A 1x1 input-only window that is not mapped. It exists to be the requestor: the answer's
    // property is stored on it and the SelectionNotify is sent to it.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_,
                      xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  ~Requestor() { xcb_disconnect(connection_); }
  // The destructor disconnects, so a copy would close the same connection a second time.
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  // The 0 is only_if_exists: an atom the server lacks is created, so a test can ask for a target
  // nobody has named before. Each call is a round trip.
  xcb_atom_t atom(const std::string& name) {
    const auto reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  std::string name(xcb_atom_t atom) {
    const auto reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
    if (reply == nullptr) return "(no atom)";
    // The name in the reply has no terminating null, so its length must be given. The string is
    // copied out before the reply that holds it is freed.
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
  }

  // Every request uses the same property on the same window, so await one answer before asking
  // again; read() deletes the property for the next one.
  void ask(const std::string& selection, const std::string& target) {
    xcb_convert_selection(connection_, window_, atom(selection), atom(target), atom("VESK_ANSWER"), XCB_CURRENT_TIME);
    // The atom lookups flush only what was queued before them. Without this the conversion could
    // sit in xcb's output buffer while await() polls for an answer to a request the server has not
    // received.
    xcb_flush(connection_);
  }

  // Starts out refused; read() changes that only when the owner names a property. The items stay
  // empty for data that is not in 32-bit format.
  struct Answer {
    bool refused = true;
    std::string type;
    std::vector<std::uint32_t> items;  // 32-bit items
  };

  // The answer to the request asked, once the watcher has answered it:
  // `watcher` is served meanwhile, as a keeper would.
  Answer await(ClipboardWatcher& watcher) {
    for (;;) {
      // This taking is what makes the watcher serve the request, in the test's own thread. Any
      // change it returns fails the test, so a SAVE_TARGETS request, which is reported as a
      // change, must be collected with awaitChanges instead.
      EXPECT_TRUE(watcher.takeChanges().empty());
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // Selection owners deliver SelectionNotify with SendEvent, which sets the top bit of the
        // type: 31 arrives as 159, and masking with 0x7F gives 31 again.
        const bool answered = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
        const xcb_atom_t property = answered ? reinterpret_cast<xcb_selection_notify_event_t*>(event)->property : 0;
        std::free(event);
        if (answered) return read(property);
      }
      // Both connections are watched because either may have to move first: the watcher's when the
      // request reaches it, ours when the answer does. Blocking on ours alone would leave the
      // request unserved.
      std::array<pollfd, 2> descriptors{pollfd{watcher.descriptor(), POLLIN, 0},
                                        pollfd{xcb_get_file_descriptor(connection_), POLLIN, 0}};
      if (::poll(descriptors.data(), descriptors.size(),
                 static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) {
        throw std::runtime_error("no answer came");
      }
    }
  }

 private:
  Answer read(xcb_atom_t property) {
    Answer answer;
    // A SelectionNotify without a property is how an owner refuses a conversion.
    if (property == XCB_ATOM_NONE) return answer;
    // The 1 deletes the property once it has been read to its end. The limit of 1024 counts 32-bit
    // units, so up to 4096 bytes are fetched.
    const auto reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    answer.refused = false;
    answer.type = name(reply->type);
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    if (reply->format == 32) {
      // The value's length is in bytes: three atoms come as 12 bytes and give 3 items.
      answer.items.assign(items, items + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return answer;
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

// The base class provides server_, so its display name is known when the constructor body sets
// DISPLAY, before a test can call watch(). The variable belongs to the whole process, and each
// test's fixture overwrites it.
class X11SelectionWatcherTest : public X11HelperTest {
 protected:
  // The code under test reaches the display as every client does, through DISPLAY.
  X11SelectionWatcherTest() { ::setenv("DISPLAY", server_.display().c_str(), 1); }

  std::unique_ptr<ClipboardWatcher> watch(const std::string& selection) {
    return platform::makeX11ClipboardWatcher(selection);
  }
};

TEST_F(X11SelectionWatcherTest, TakenThenOwnerGoneWhenItsClientIsKilled) {
  const auto watcher = watch("CLIPBOARD");
  EXPECT_FALSE(watcher->owned());
  const auto xclip = startXclip(kText);
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"taken"});
  EXPECT_TRUE(watcher->owned());

  // SIGKILL leaves xclip no chance to give up the selection itself; the server ends the ownership
  // when it closes the dead client's connection.
  ASSERT_EQ(::kill(xclip->pid(), SIGKILL), 0);
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"ownerGone"});
  EXPECT_FALSE(watcher->owned());
}

TEST_F(X11SelectionWatcherTest, OwnerGoneWhenItsWindowIsDestroyed) {
  const auto watcher = watch("CLIPBOARD");
  auto owner = ownSelection("CLIPBOARD");
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"taken"});
  // Our owner destroys its window, then makes a round trip, before it closes.
  owner.reset();
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"ownerGone"});
  EXPECT_FALSE(watcher->owned());
}

TEST_F(X11SelectionWatcherTest, ClearedWhenTheOwnerSetsNone) {
  const auto watcher = watch("CLIPBOARD");
  const auto owner = ownSelection("CLIPBOARD");
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"taken"});
  // Setting the owner to None is told apart from losing the owner: the owner object is still alive
  // here, and the kind must be "cleared", not "ownerGone".
  owner->clear();
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"cleared"});
  EXPECT_FALSE(watcher->owned());
}

TEST_F(X11SelectionWatcherTest, PrimaryIsWatchedApartFromClipboard) {
  const auto clipboard = watch("CLIPBOARD");
  const auto primary = watch("PRIMARY");

  const auto primaryOwner = ownSelection("PRIMARY");
  EXPECT_EQ(kindsOf(awaitChanges(*primary, 1)), std::vector<std::string>{"taken"});
  // Absence is checked with a round trip, as awaitChanges would block for the full patience. The
  // change of PRIMARY has already been seen, so a stray report to this watcher would have been
  // sent too.
  EXPECT_TRUE(changesUntilNow(*clipboard).empty());
  EXPECT_FALSE(clipboard->owned());

  const auto xclip = startXclip(kText);
  EXPECT_EQ(kindsOf(awaitChanges(*clipboard, 1)), std::vector<std::string>{"taken"});
  EXPECT_TRUE(changesUntilNow(*primary).empty());
}

TEST_F(X11SelectionWatcherTest, TakingNamesItsHolderAsOurOwnerNamesItself) {
  const auto watcher = watch("CLIPBOARD");
  const auto first = ownSelection("CLIPBOARD");
  // Takes the selection while the first owner still exists, so two takings follow each other with
  // no ownerGone or cleared between them.
  const auto second = ownSelection("CLIPBOARD");
  const std::vector<ClipboardChange> changes = awaitChanges(*watcher, 2);
  ASSERT_EQ(kindsOf(changes), (std::vector<std::string>{"taken", "taken"}));
  EXPECT_EQ(changes[0].holder, first->holder());
  EXPECT_EQ(changes[1].holder, second->holder());
  // Without this, a holder value that was the same for every owner would satisfy the two
  // comparisons above.
  EXPECT_NE(first->holder(), second->holder());
}

TEST_F(X11SelectionWatcherTest, RelinquishedOwnerEmptiesOnlyWhatItStillHolds) {
  const auto watcher = watch("CLIPBOARD");
  const auto first = ownSelection("CLIPBOARD");
  const auto second = ownSelection("CLIPBOARD");
  ASSERT_EQ(kindsOf(awaitChanges(*watcher, 2)), (std::vector<std::string>{"taken", "taken"}));
  // Taken since, even in the same millisecond: the older owner's giving up
  // leaves it alone.
  first->relinquish();
  EXPECT_TRUE(changesUntilNow(*watcher).empty());
  EXPECT_TRUE(watcher->owned());
  second->relinquish();
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"ownerGone"});
  EXPECT_FALSE(watcher->owned());
}

TEST_F(X11SelectionWatcherTest, NameNoAtomCanCarryIsRefused) {
  EXPECT_THROW(watch(""), platform::ClipboardNameRefused);
  // U+0100 is 256, one past the last Latin-1 character, so it has no single-byte form in an atom's
  // name.
  EXPECT_THROW(watch("CLIPBOARD\u0100"), platform::ClipboardNameRefused);
  // A Latin-1 name beyond ASCII is a selection like any other.
  const auto watcher = watch("S\u00e9lection");
  EXPECT_FALSE(watcher->owned());
  // The name must reach the server as Latin-1: U+00E9 becomes the one byte E9, not the two bytes
  // it takes in UTF-8. atomExists creates nothing, so the atom found here was not made by the
  // check.
  EXPECT_TRUE(client_.atomExists("S\xe9lection"));
}

TEST_F(X11SelectionWatcherTest, OneKeeperClaimPerDisplay) {
  // The claim lasts as long as the returned object, so it has to be kept in a variable while the
  // second attempt is made.
  auto first = platform::claimX11Keeper();
  try {
    platform::claimX11Keeper();
    ADD_FAILURE() << "a second claim was granted";
  } catch (const platform::KeeperAlreadyRunning& refusal) {
    EXPECT_FALSE(refusal.temporary());
    EXPECT_STREQ(refusal.what(), "another clipboard-snapshot-keep keeps this display's clipboards");
  }
  // The claim is visible to other clients as ownership of this selection, and the refused second
  // attempt must not have disturbed it.
  EXPECT_NE(client_.selectionOwner("_VESK_CLIPBOARD_KEEPER"), xcb_window_t{XCB_WINDOW_NONE});
  first.reset();
  EXPECT_EQ(client_.selectionOwner("_VESK_CLIPBOARD_KEEPER"), xcb_window_t{XCB_WINDOW_NONE});
  EXPECT_NO_THROW(platform::claimX11Keeper());
}

TEST_F(X11SelectionWatcherTest, ClaimOfAKilledKeeperIsFreedByTheServer) {
  // Another process holds the claim the way the keeper does: owning the selection.
  ScriptedOwner other = startOwner({"--selection", "_VESK_CLIPBOARD_KEEPER", "TEXT=text:x"});
  EXPECT_THROW(platform::claimX11Keeper(), platform::KeeperAlreadyRunning);
  // Watching the claim's own selection gives the test something to wait on: kill() can return
  // before the server has noticed the death, and a claim made at once could still be refused.
  const auto watcher = watch("_VESK_CLIPBOARD_KEEPER");
  ASSERT_EQ(::kill(other.process->pid(), SIGKILL), 0);
  ASSERT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"ownerGone"});
  EXPECT_NO_THROW(platform::claimX11Keeper());
}

TEST_F(X11SelectionWatcherTest, ManagerRoleIsTakenOnlyWhereFree) {
  const auto primary = watch("PRIMARY");
  // Only a watcher of CLIPBOARD is offered the role; asking through PRIMARY must also leave
  // CLIPBOARD_MANAGER without an owner.
  EXPECT_EQ(primary->becomeClipboardManager(), platform::ManagerRole::notOffered);
  EXPECT_EQ(client_.selectionOwner("CLIPBOARD_MANAGER"), xcb_window_t{XCB_WINDOW_NONE});

  const auto first = watch("CLIPBOARD");
  EXPECT_EQ(first->becomeClipboardManager(), platform::ManagerRole::taken);
  EXPECT_NE(client_.selectionOwner("CLIPBOARD_MANAGER"), xcb_window_t{XCB_WINDOW_NONE});
  const auto second = watch("CLIPBOARD");
  // The role belongs to one watcher, not to the process: a second watcher in the same process is
  // turned away as well.
  EXPECT_EQ(second->becomeClipboardManager(), platform::ManagerRole::heldByAnother);
  // Taking the role is no change of CLIPBOARD's hands.
  EXPECT_TRUE(changesUntilNow(*first).empty());
}

TEST_F(X11SelectionWatcherTest, ManagerRoleIsLeftToAnotherManager) {
  const ScriptedOwner other = startOwner({"--selection", "CLIPBOARD_MANAGER", "TEXT=text:x"});
  const auto watcher = watch("CLIPBOARD");
  EXPECT_EQ(watcher->becomeClipboardManager(), platform::ManagerRole::heldByAnother);
  // The result alone would not show a takeover, so the selection must still belong to the other
  // manager's window.
  EXPECT_EQ(client_.selectionOwner("CLIPBOARD_MANAGER"), other.window);
}

TEST_F(X11SelectionWatcherTest, ManagerAnswersTargetsAndTimestampAndRefusesTheRest) {
  const auto watcher = watch("CLIPBOARD");
  ASSERT_EQ(watcher->becomeClipboardManager(), platform::ManagerRole::taken);
  Requestor requestor(server_.display());

  requestor.ask("CLIPBOARD_MANAGER", "TARGETS");
  const Requestor::Answer targets = requestor.await(*watcher);
  ASSERT_FALSE(targets.refused);
  EXPECT_EQ(targets.type, "ATOM");
  std::vector<std::string> names;
  for (const std::uint32_t atom : targets.items) names.push_back(requestor.name(atom));
  // The order is part of the comparison. The targets refused at the end of this test are ones this
  // list does not offer.
  EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "SAVE_TARGETS", "TIMESTAMP"}));

  requestor.ask("CLIPBOARD_MANAGER", "TIMESTAMP");
  const Requestor::Answer timestamp = requestor.await(*watcher);
  ASSERT_FALSE(timestamp.refused);
  EXPECT_EQ(timestamp.type, "INTEGER");
  ASSERT_EQ(timestamp.items.size(), 1u);
  EXPECT_NE(timestamp.items[0], 0u);  // a real time, never CurrentTime

  for (const char* target : {"UTF8_STRING", "MULTIPLE", "DELETE"}) {
    requestor.ask("CLIPBOARD_MANAGER", target);
    EXPECT_TRUE(requestor.await(*watcher).refused) << target;
  }
}

TEST_F(X11SelectionWatcherTest, SaveRequestSaysWhetherItCameFromTheHolder) {
  const auto watcher = watch("CLIPBOARD");
  ASSERT_EQ(watcher->becomeClipboardManager(), platform::ManagerRole::taken);
  Requestor requestor(server_.display());
  // Nobody holds the clipboard: nobody's request is the holder's.
  requestor.ask("CLIPBOARD_MANAGER", "SAVE_TARGETS");
  // Collected here rather than with Requestor::await, since a save request surfaces as a change
  // and gets no answer until answerSave is called.
  std::vector<ClipboardChange> changes = awaitChanges(*watcher, 1);
  ASSERT_EQ(kindsOf(changes), std::vector<std::string>{"saveRequested"});
  EXPECT_EQ(changes[0].holder, "");
  EXPECT_FALSE(changes[0].fromHolder);

  const auto owner = ownSelection("CLIPBOARD");
  requestor.ask("CLIPBOARD_MANAGER", "SAVE_TARGETS");
  changes = awaitChanges(*watcher, 2);
  ASSERT_EQ(kindsOf(changes), (std::vector<std::string>{"taken", "saveRequested"}));
  // The holder is whoever owns CLIPBOARD, not whoever asked; fromHolder is what tells whether the
  // two are the same client.
  EXPECT_EQ(changes[1].holder, owner->holder());
  EXPECT_FALSE(changes[1].fromHolder) << "another client asked";
}

// One way of calling store() and one way of answering it. Empty types stand for a request that
// names no targets, which is what a plain "store" sends.
struct StoreCase {
  const char* name;
  const char* store;               // toolkit_owner.py's store argument
  std::vector<std::string> types;  // what the save request names
  bool kept;                       // how it is answered
};

// Found by googletest through its name and signature; a failing case is then shown by its name
// instead of a dump of its bytes.
void PrintTo(const StoreCase& tested, std::ostream* out) { *out << tested.name; }

class X11ClipboardManagerStoreTest : public X11SelectionWatcherTest, public ::testing::WithParamInterface<StoreCase> {};

// GTK 3's store() waits for the manager's answer, but gives up on its own after
// ten seconds: an answer that ended the wait came before then.
constexpr int kGtkGivesUpAfterMilliseconds = 10000;

TEST_P(X11ClipboardManagerStoreTest, GtkStoreWaitsForTheAnswer) {
  const StoreCase& c = GetParam();
  const auto watcher = watch("CLIPBOARD");
  ASSERT_EQ(watcher->becomeClipboardManager(), platform::ManagerRole::taken);
  const auto gtk = startToolkitOwner("gtk3", "CLIPBOARD", "text:kept by the manager", {c.store});

  const std::vector<ClipboardChange> changes = awaitChanges(*watcher, 2);
  ASSERT_EQ(kindsOf(changes), (std::vector<std::string>{"taken", "saveRequested"}));
  EXPECT_EQ(changes[1].types, c.types);
  // GTK asks from the client that holds the clipboard.
  EXPECT_EQ(changes[1].holder, changes[0].holder);
  EXPECT_TRUE(changes[1].fromHolder);
  // store() is still waiting for us.
  EXPECT_TRUE(gtk->linesSoFar().empty());

  // The request value from the change ties the answer to the waiting requestor. This comes after
  // the check that GTK has printed nothing, which shows that it was really waiting.
  watcher->answerSave(changes[1].request, c.kept);
  const auto stored = gtk->readLine();
  ASSERT_TRUE(stored && stored->rfind("stored ", 0) == 0) << stored.value_or("(no line)");
  // Skips the seven characters of "stored ", so a line "stored 120" gives 120, well under 10000. A
  // refusal must end the wait early just as a success does.
  EXPECT_LT(std::stoi(stored->substr(7)), kGtkGivesUpAfterMilliseconds);
  // GTK exits once store returns.
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"ownerGone"});
}

// Covers named and unnamed targets, and both answers for the unnamed ones. In the named list the
// comma separates the types, while the semicolon is part of the second type's name.
INSTANTIATE_TEST_SUITE_P(Stores, X11ClipboardManagerStoreTest,
                         ::testing::Values(StoreCase{"NamedTargetsKept",
                                                     "store:UTF8_STRING,text/plain;charset=utf-8",
                                                     {"UTF8_STRING", "text/plain;charset=utf-8"},
                                                     true},
                                           StoreCase{"AllTargetsRefused", "store", {}, false},
                                           StoreCase{"AllTargetsKept", "store", {}, true}),
                         CaseName{});

TEST_F(X11SelectionWatcherTest, SaveRequestorThatWentAwayNeedsNoAnswer) {
  const auto watcher = watch("CLIPBOARD");
  ASSERT_EQ(watcher->becomeClipboardManager(), platform::ManagerRole::taken);
  const auto gtk = startToolkitOwner("gtk3", "CLIPBOARD", "text:gone before the answer", {"store"});
  const std::vector<ClipboardChange> changes = awaitChanges(*watcher, 2);
  ASSERT_EQ(kindsOf(changes), (std::vector<std::string>{"taken", "saveRequested"}));

  ASSERT_EQ(::kill(gtk->pid(), SIGKILL), 0);
  // Waiting for this before answering makes sure that the requestor's window is already gone when
  // the answer is sent.
  EXPECT_EQ(kindsOf(awaitChanges(*watcher, 1)), std::vector<std::string>{"ownerGone"});
  // The server's error comes back asynchronously, so not throwing here proves little by itself;
  // the round trip that follows brings the error in while the watcher is still being checked.
  EXPECT_NO_THROW(watcher->answerSave(changes[1].request, true));
  // The server's complaint about the missing window changes nothing.
  EXPECT_TRUE(changesUntilNow(*watcher).empty());
  EXPECT_FALSE(watcher->owned());
}

}  // namespace
}  // namespace vesk::testing
