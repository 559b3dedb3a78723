/*
 * Turns the text of the retention options into the fields of a Retention and converts durations
 * between text and seconds. retentionOptions builds one option per limit, whose callback parses
 * the value and stores it only when it is valid, answering false otherwise. Counts go through
 * positiveCount and ages through parseDuration, while formatDuration spells a duration in the same
 * units, both taking them from kUnits.
 */
#include "HistoryRetentionOptions.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace vesk::history {
namespace {

// A positive count of decimal digits, as the helper's limits are spelled.
std::optional<std::int64_t> positiveCount(std::string_view text) {
  if (!cli::isCount(text)) return std::nullopt;
  std::int64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits stops here by its error code and zero by the last test, so 0
  // cannot be given to mean no limit.
  if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

struct Unit {
  char letter;
  std::int64_t seconds;
};
// Longest first, for formatDuration.
constexpr Unit kUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
constexpr std::int64_t kLongestSeconds = std::int64_t{100} * 366 * 86400;

}  // namespace

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char letter = text.back();
  const std::string_view digits = text.substr(0, text.size() - 1);
  // Digits only: no sign, no spaces, no fraction.
  if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t count = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || count <= 0) return std::nullopt;
  for (const Unit& unit : kUnits) {
    if (unit.letter != letter) continue;
    // Dividing the limit gives the largest count for the unit: 3162240000 / 86400 is 36600, so
    // 36600d is accepted and 36601d refused.
    if (count > kLongestSeconds / unit.seconds) return std::nullopt;
    return std::chrono::seconds(count * unit.seconds);
  }
  return std::nullopt;
}

// The first unit that divides evenly wins: 129600 leaves 43200 over for d but nothing for h,
// giving 36h. One second divides any count, so a unit is always found.
std::string formatDuration(std::chrono::seconds duration) {
  const std::int64_t seconds = duration.count();
  for (const Unit& unit : kUnits) {
    if (seconds % unit.seconds == 0) return std::to_string(seconds / unit.seconds) + unit.letter;
  }
  return std::to_string(seconds) + "s";
}

std::vector<cli::Option> retentionOptions(Retention& retention) {
  return {
      {"history-max-entries", "N", "keep at most N entries in the history, evicting the oldest unpinned (default 1000)",
       [&retention](std::string_view text) {
         const auto value = positiveCount(text);
         if (value) retention.maxEntries = *value;
         return value.has_value();
       },
       "needs a count of entries, 1 or more (decimal digits)"},
      {"history-max-bytes", "N", "keep at most N bytes of distinct content in the history (default 268435456, 256 MiB)",
       [&retention](std::string_view text) {
         const auto value = positiveCount(text);
         if (value) retention.maxBytes = *value;
         return value.has_value();
       },
       "needs a count of bytes, 1 or more (decimal digits)"},
      {"history-max-age", "DURATION",
       "forget entries copied longer ago than DURATION: 45s, 90m, 12h, 30d (default: no limit)",
       [&retention](std::string_view text) {
         const auto value = parseDuration(text);
         if (value) retention.maxAge = *value;
         return value.has_value();
       },
       "needs a duration: a number and s, m, h or d, e.g. 30d"},
  };
}

}  // namespace vesk::history
