// The keeper as X11's clipboard manager under SAVE_TARGETS it should not
// act on: sent while it serves kept content itself (done at once: what it
// serves is kept already), by clients that do not own the clipboard
// (refused, and nothing they name changes what is kept), by the hundred,
// and by an owner that exits without waiting for the answer (what it offered
// when it copied comes back). The keeper is the real program, built with the
// sanitizers in the sanitize preset; owners are xclip and the tests' hostile
// client (vesk_keeper_x11_client), requests come from the test's own
// connections.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KeeperHarness.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

// A client asking the clipboard manager for SAVE_TARGETS, on a connection
// and window of its own (it owns no selection).
class SaveRequestor {
 public:
  explicit SaveRequestor(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("cannot connect to " + display);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    manager_ = atom("CLIPBOARD_MANAGER");
    saveTargets_ = atom("SAVE_TARGETS");
    property_ = atom("VESK_SAVE_TARGETS");
  }
  ~SaveRequestor() { xcb_disconnect(connection_); }
  SaveRequestor(const SaveRequestor&) = delete;
  SaveRequestor& operator=(const SaveRequestor&) = delete;

  // Sends `count` requests; with `types`, the property names them (ATOMs),
  // as an owner that wants only those kept does.
  void send(int count, const std::vector<std::string>& types = {}) {
    if (!types.empty()) {
      std::vector<xcb_atom_t> atoms;
      for (const std::string& type : types) atoms.push_back(atom(type));
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property_, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }
    // Each request in a property of its own, unless the property names the
    // types: an answer leaves its property holding the empty NULL value, and
    // a later request that named the same property would find that there,
    // which no list of types is, and be refused.
    for (int i = 0; i < count; ++i) {
      const xcb_atom_t property = types.empty() ? atom("VESK_SAVE_TARGETS_" + std::to_string(sent_ + i)) : property_;
      xcb_convert_selection(connection_, window_, manager_, saveTargets_, property, XCB_CURRENT_TIME);
    }
    xcb_flush(connection_);
    sent_ += count;
  }

  struct Answers {
    int done = 0;     // a property was named
    int refused = 0;  // property None
  };

  // Waits until every request sent has been answered, 30 s at most in all.
  ::testing::AssertionResult awaitAnswers(Answers& answers) {
    const auto end = steady_clock::now() + std::chrono::seconds(30);
    while (answers_.done + answers_.refused < sent_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
          const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
          if (notify->selection == manager_) ++(notify->property == XCB_ATOM_NONE ? answers_.refused : answers_.done);
        }
        std::free(event);
      }
      if (answers_.done + answers_.refused >= sent_) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
      pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) {
        answers = answers_;
        return ::testing::AssertionFailure() << "the clipboard manager answered " << answers_.done + answers_.refused
                                             << " of " << sent_ << " SAVE_TARGETS requests within 30 s";
      }
    }
    answers = answers_;
    return ::testing::AssertionSuccess();
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!reply) throw std::runtime_error("InternAtom failed");
    return reply->atom;
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_atom_t saveTargets_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
  int sent_ = 0;
  Answers answers_;
};

class KeeperSaveTargetsTest : public ::testing::Test {
 protected:
  KeeperSaveTargetsTest() : desktop_(TestDesktop::start(Backend::x11)), keeper_(*desktop_) {}

  void SetUp() override { keeper_.start(); }

  std::string display() const { return desktop_->displayVariable().substr(std::string("DISPLAY=").size()); }

  // Copies `text` with xclip, waits until the keeper captured it, kills
  // xclip and waits until the keeper serves it.
  void keepFromKilledXclip(const std::string& text) {
    const int begun = keeper_.capturesBegun();
    auto xclip = desktop_->startCopy(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(keeper_.awaitCaptureEnded(begun + 1));
    const std::size_t seen = desktop_->changes().size();
    TestDesktop::kill(*xclip, SIGKILL);
    ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  }

  // Starts the hostile owner offering `text` and waits until the keeper
  // captured it.
  DesktopOwner startHostileOwner(const std::string& text, const std::string& onSignal) {
    const std::size_t seen = desktop_->changes().size();
    const int begun = keeper_.capturesBegun();
    std::vector<std::string> arguments{"own", text};
    if (!onSignal.empty()) arguments.insert(arguments.end(), {"--on-signal", onSignal});
    DesktopOwner owner;
    owner.process = std::make_unique<BackgroundProcess>(VESK_KEEPER_X11_CLIENT_PATH, arguments,
                                                        BackgroundOptions{{desktop_->displayVariable()}});
    const auto ready = owner.process->readLine();
    if (!ready || !ready->starts_with("ready ")) {
      ADD_FAILURE() << "the hostile owner did not start: " << ready.value_or("(no output)");
      return owner;
    }
    owner.window = static_cast<std::uint32_t>(std::stoul(ready->substr(6)));
    EXPECT_TRUE(desktop_->awaitChange(seen)) << "the hostile owner's taking was not reported";
    EXPECT_TRUE(owner.awaitRequests({"UTF8_STRING"})) << "the keeper did not ask the hostile owner for its text";
    EXPECT_TRUE(keeper_.awaitCaptureEnded(begun + 1));
    return owner;
  }

  std::unique_ptr<TestDesktop> desktop_;
  KeeperHarness keeper_;
};

TEST_F(KeeperSaveTargetsTest, WhileTheKeeperServesItIsDoneAtOnceAndServingGoesOn) {
  const std::string kept = numberedText(1 << 20);
  keepFromKilledXclip(kept);
  const int begun = keeper_.capturesBegun();

  SaveRequestor requestor(display());
  requestor.send(1);
  SaveRequestor::Answers answers;
  ASSERT_TRUE(requestor.awaitAnswers(answers));
  EXPECT_EQ(answers.done, 1) << "what the keeper serves is kept already";
  // Done at once: nothing was captured for it (the keeper would be
  // capturing from itself).
  EXPECT_EQ(keeper_.capturesBegun(), begun);

  const ChildResult pasted = desktop_->read("UTF8_STRING");
  EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
  EXPECT_TRUE(pasted.out == kept) << "read " << pasted.out.size() << " bytes, not the 1 MiB kept";
  EXPECT_TRUE(keeper_.running());
}

TEST_F(KeeperSaveTargetsTest, FromAClientThatDoesNotOwnTheClipboardIsRefusedAndChangesNothing) {
  const int begun = keeper_.capturesBegun();
  DesktopOwner owner = desktop_->startOwner({"text/plain=text:plain kept", "text/html=text:<b>html kept</b>"});
  ASSERT_TRUE(owner.awaitRequests({"text/plain", "text/html"}));
  ASSERT_TRUE(keeper_.awaitCaptureEnded(begun + 1));

  // It names one type only: were it heeded, the other would not come back.
  SaveRequestor stranger(display());
  stranger.send(1, {"text/html"});
  SaveRequestor::Answers answers;
  ASSERT_TRUE(stranger.awaitAnswers(answers));
  EXPECT_EQ(answers.refused, 1);

  const std::size_t seen = desktop_->changes().size();
  TestDesktop::kill(*owner.process, SIGKILL);
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->listTypes(), (std::vector<std::string>{"text/plain", "text/html"}));
  EXPECT_EQ(desktop_->read("text/plain").out, "plain kept");
  EXPECT_EQ(desktop_->read("text/html").out, "<b>html kept</b>");
  // The stranger's request made no capture.
  EXPECT_EQ(keeper_.capturesBegun(), begun + 1);
}

TEST_F(KeeperSaveTargetsTest, FloodIsAnsweredAndAReaderIsServedMeanwhile) {
  constexpr int kPerClient = 100;
  const std::string kept = numberedText(1 << 20);
  keepFromKilledXclip(kept);

  // While the keeper serves: strangers by the hundred, and a reader.
  std::vector<std::unique_ptr<SaveRequestor>> strangers;
  for (int i = 0; i < 3; ++i) {
    strangers.push_back(std::make_unique<SaveRequestor>(display()));
    strangers.back()->send(kPerClient);
  }
  ChildResult pasted;
  std::thread reader([&] { pasted = desktop_->read("UTF8_STRING"); });
  for (auto& stranger : strangers) stranger->send(kPerClient);
  for (auto& stranger : strangers) {
    SaveRequestor::Answers answers;
    EXPECT_TRUE(stranger->awaitAnswers(answers));
    EXPECT_EQ(answers.done, 2 * kPerClient) << "the keeper serves the clipboard itself: kept already";
  }
  reader.join();
  EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
  EXPECT_TRUE(pasted.out == kept) << "the reader got " << pasted.out.size() << " bytes, not the 1 MiB kept";

  // While a client owns it: the owner's own requests are done, the
  // strangers' refused, all of them answered.
  DesktopOwner owner = startHostileOwner("owned by the flooder", "save-flood:300");
  for (auto& stranger : strangers) stranger->send(kPerClient);
  ::kill(owner.process->pid(), SIGUSR1);
  for (auto& stranger : strangers) stranger->send(kPerClient);
  std::optional<std::string> saved;
  while ((saved = owner.process->readLine()) && !saved->starts_with("saved ")) {
  }
  ASSERT_TRUE(saved.has_value()) << "the owner's 300 requests were not all answered";
  EXPECT_EQ(*saved, "saved 300 0");
  for (auto& stranger : strangers) {
    SaveRequestor::Answers answers;
    EXPECT_TRUE(stranger->awaitAnswers(answers));
    EXPECT_EQ(answers.refused, 2 * kPerClient) << "the strangers do not own the clipboard";
  }

  const std::size_t seen = desktop_->changes().size();
  owner.process->stop();
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("UTF8_STRING").out, "owned by the flooder");
  EXPECT_TRUE(keeper_.running());
}

TEST_F(KeeperSaveTargetsTest, OwnerThatAsksAndExitsWithoutWaitingGetsWhatItCopiedBack) {
  DesktopOwner owner = startHostileOwner("copied, then saved in passing", "save-and-exit");
  const std::size_t seen = desktop_->changes().size();
  ::kill(owner.process->pid(), SIGUSR1);
  // It exits by itself: its output ends.
  while (owner.process->readLine()) {
  }
  EXPECT_EQ(owner.process->stop(), 0);
  ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("UTF8_STRING").out, "copied, then saved in passing");
  EXPECT_TRUE(keeper_.running());
}

}  // namespace
}  // namespace vesk::testing
