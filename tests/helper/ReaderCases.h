#pragma once

// The reader's cases against a scripted pasteboard, as the tables of
// ReadSnapshotTest.cpp and SensitiveContentTest.cpp write them: what a read
// with these settings of this script gives, and after exactly which requests.
// FaultSweepTest.cpp replays every case of both tables under each fault the
// script can inject.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Arguments.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "ScriptedPasteboard.h"

namespace vesk::testing {

inline constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// The options a read is given besides the pasteboard's name.
struct ReadSettings {
  std::int64_t items = kUnlimited;
  std::int64_t types = kUnlimited;
  std::int64_t bytes = kUnlimited;
  UnreadableTypes unreadable = UnreadableTypes::fail;
  SensitiveContent sensitive = SensitiveContent::capture;
};

struct ReaderCase {
  std::string name;
  ReadSettings settings;
  PasteboardScript script;
  ClipboardSnapshotHelperResponse expected;
  std::vector<std::string> requests;  // as ScriptedPasteboardService::requestTexts spells them
};

struct ReadOutcome {
  ClipboardSnapshotHelperResponse response;
  std::vector<std::string> requests;  // their texts
  std::vector<PasteboardRequest> details;
};

// Reads `script` through ClipboardSnapshotHelperMain::readSnapshot.
ReadOutcome readWith(const ReadSettings& settings, const PasteboardScript& script,
                     const std::string& pasteboardName = "Vesk.Test");

// A response as plistlib would show it, for messages.
std::string describe(const ClipboardSnapshotHelperResponse& response);

// ReadSnapshotTest.cpp's table: limits, failures and omitting.
std::vector<ReaderCase> readerCases();
// SensitiveContentTest.cpp's table: the password manager's mark.
std::vector<ReaderCase> sensitiveCases();

}  // namespace vesk::testing
