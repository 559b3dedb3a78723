#pragma once

// The options that say what a clipboard history keeps, shared by the
// commands that record into one (clipboard-snapshot-keep --history and
// clipboard-snapshot-history import), so that both take the same spellings
// with the same defaults:
//   --history-max-entries N        at most N entries (default 1000)
//   --history-max-bytes N          at most N bytes of distinct content (default 256 MiB)
//   --history-max-age DURATION     nothing copied longer ago (default: no limit)
// Pinned entries are never evicted by any of them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "HistoryStore.h"

namespace vesk::history {

// The three options above, each writing into `retention` (which starts with
// whatever the caller put there, Retention's defaults as a rule) as the
// command line is read; `retention` must outlive the options.
std::vector<cli::Option> retentionOptions(Retention& retention);

// A duration as people write one: decimal digits and one unit, s, m, h or d
// (45s, 90m, 12h, 30d), more than zero and at most 100 years; nullopt for
// anything else.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// The shortest of those spellings that says `duration` exactly: 30d, 36h, 90m,
// 45s.
std::string formatDuration(std::chrono::seconds duration);

}  // namespace vesk::history
