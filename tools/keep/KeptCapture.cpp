#include "KeptCapture.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "HelperRun.h"
#include "KeepOptions.h"
#include "posix/ChildProcess.h"
#include "posix/ReadinessWait.h"
#include "PrivateDirectory.h"

namespace vesk::keep {
namespace {

// The helper running into its private directory. The directory is declared
// first, so that the helper is killed before its directory is removed.
class HelperCapture final : public PendingCapture {
 public:
  // Raises std::system_error when the directory or the process cannot be made.
  explicit HelperCapture(const CaptureSettings& settings)
      : directory_(settings.temporaryParent, helper::kKeepDirectoryPrefix),
        output_(helper::outputPathIn(directory_.path())),
        child_(helper::startHelper(settings.helperPath, helper::helperArguments(settings.request, output_),
                                   directory_.path())),
        deadline_(platform::Clock::now() + settings.deadline),
        request_(settings.request) {}

  int descriptor() const override { return child_.descriptor(); }
  platform::Deadline deadline() const override { return deadline_; }

  bool ended() override {
    if (ending_) return true;
    ending_ = child_.reapIfEnded();
    if (!ending_ && platform::Clock::now() >= deadline_) {
      child_.kill();
      ending_ = platform::ChildEnding{platform::ChildEnding::Kind::overran};
    }
    return ending_.has_value();
  }

  std::optional<KeptItem> result() override {
    if (!ended() || ending_->kind != platform::ChildEnding::Kind::exited || ending_->code != 0) return std::nullopt;
    // Decoded straight from the file, which is then removed: the content is
    // held once, in the records that are kept.
    ClipboardSnapshotHelperResponse response;
    try {
      response = readClipboardSnapshotFile(output_);
    } catch (const ClipboardSnapshotFileError&) {
      return std::nullopt;
    } catch (const platform::DecodingError&) {
      return std::nullopt;
    }
    // Told before the directory goes, which ends the capture for whoever
    // follows it: the owner asked again is still the one that refused.
    if (response.failure) tellOnceWhy(*response.failure);
    directory_.remove();
    if (!response.snapshot || response.snapshot->items.empty()) return std::nullopt;
    KeptItem kept(std::move(response.snapshot->items.front()));
    if (kept.empty()) return std::nullopt;
    return kept;
  }

 private:
  // The first capture refused for a cause people can act on (an X11 bridge
  // that refuses readers) is told once, on standard error: every later one
  // would fail alike, and a keeper that says nothing looks as if it kept.
  void tellOnceWhy(const std::string& code) const {
    static std::atomic<bool> told{false};
    if (told.load()) return;
    const auto cause = helper::failureCause(code, request_, platform::Clock::now() + platform::kAnswerTimeout);
    if (!cause || told.exchange(true)) return;
    std::cerr << kCommand << ": the clipboard could not be kept: " << code << ": " << *cause << std::endl;
  }

  helper::PrivateDirectory directory_;
  std::string output_;
  platform::ChildProcess child_;
  platform::Deadline deadline_;
  std::optional<platform::ChildEnding> ending_;
  helper::HelperRequest request_;
};

// A capture that could not start: ended, with nothing. Nothing to wait on:
// its deadline has passed.
class FailedCapture final : public PendingCapture {
 public:
  int descriptor() const override { return -1; }
  platform::Deadline deadline() const override { return platform::Clock::now(); }
  bool ended() override { return true; }
  std::optional<KeptItem> result() override { return std::nullopt; }
};

}  // namespace

KeptItem::KeptItem(ClipboardSnapshotWire::Item item)
    : item_(std::make_shared<const ClipboardSnapshotWire::Item>(std::move(item))),
      kept_(item_->representations.size()) {
  for (std::size_t i = 0; i < kept_.size(); ++i) kept_[i] = i;
}

std::optional<KeptItem> KeptItem::only(const std::vector<std::string>& types) const {
  if (types.empty()) return std::nullopt;
  std::vector<std::size_t> named;
  for (const std::size_t i : kept_) {
    if (std::find(types.begin(), types.end(), item_->representations[i].type) != types.end()) named.push_back(i);
  }
  if (named.size() == kept_.size()) return std::nullopt;
  return KeptItem(item_, std::move(named));
}

std::vector<platform::OfferedType> KeptItem::offers() const {
  std::vector<platform::OfferedType> offers;
  offers.reserve(kept_.size());
  for (const std::size_t i : kept_) {
    const auto& representation = item_->representations[i];
    offers.push_back({representation.type, representation.data});
  }
  return offers;
}

std::unique_ptr<PendingCapture> startCapture(const CaptureSettings& settings) {
  try {
    return std::make_unique<HelperCapture>(settings);
  } catch (const std::system_error&) {
    return std::make_unique<FailedCapture>();
  }
}

std::optional<KeptItem> captureKept(const CaptureSettings& settings) {
  const std::unique_ptr<PendingCapture> capture = startCapture(settings);
  try {
    if (!capture->ended()) {
      platform::ReadinessWait ended;
      ended.add(capture->descriptor());
      while (!capture->ended()) ended.wait(capture->deadline());
    }
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return capture->result();
}

}  // namespace vesk::keep
