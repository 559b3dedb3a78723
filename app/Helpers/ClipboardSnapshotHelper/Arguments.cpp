/*
 * Turns the argument list and the TMPDIR variable into an Arguments value, or into nothing at the
 * first check that fails. make drives the work: valueAfter finds each option's text, parseLimit
 * turns the numeric ones into integers, and the output path is then compared with TMPDIR. The
 * directory is opened last, so a malformed command line is refused before that. The open handle
 * leaves with the result.
 */
#include "Arguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vesk {

// Later repeats of an option are ignored, and the element after the match is taken as it stands,
// even when it starts with dashes itself.
std::optional<std::string> Arguments::valueAfter(const std::vector<std::string>& argumentList,
                                                 std::string_view option) {
  for (std::size_t i = 0; i < argumentList.size(); ++i) {
    if (argumentList[i] == option) {
      if (i + 1 == argumentList.size()) return std::nullopt;
      return argumentList[i + 1];
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> Arguments::parseLimit(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign alone, such as "-", ends here instead of counting as zero.
  if (text.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // value * 10 +/- digit, refusing any step that leaves the range.
    if (negative) {
      // Negative numbers build downwards because the range reaches one further below zero. The
      // division test comes first so that value * 10 cannot overflow in the second.
      if (value < kMin / 10 || value * 10 < kMin + digit) return std::nullopt;
      value = value * 10 - digit;
    } else {
      // With value 922337203685477580, a next digit of 7 gives exactly kMax and passes; 8 is
      // refused because value * 10 exceeds kMax - 8.
      if (value > kMax / 10 || value * 10 > kMax - digit) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  // "-5" parses and is refused here, while "-0" yields 0 and passes.
  if (value < 0) return std::nullopt;
  return value;
}

std::optional<Arguments> Arguments::make(const std::vector<std::string>& argumentList,
                                         const EnvironmentLookup& environment) {
  Arguments a;

  auto name = valueAfter(argumentList, "--pasteboard-name");
  if (!name || name->empty()) return std::nullopt;
  a.pasteboardName = std::move(*name);

  // Pairing each option with the member it fills lets one loop apply the same required-and-valid
  // test to all three. Zero is accepted as a limit.
  const struct {
    std::string_view option;
    std::int64_t Arguments::*field;
  } limits[] = {{"--maximum-items", &Arguments::maximumItems},
                {"--maximum-types", &Arguments::maximumTypes},
                {"--maximum-bytes", &Arguments::maximumBytes}};
  for (const auto& limit : limits) {
    const auto text = valueAfter(argumentList, limit.option);
    if (!text) return std::nullopt;
    const auto value = parseLimit(*text);
    if (!value) return std::nullopt;
    a.*limit.field = *value;
  }

  // The optional options follow the same lookup: one that is not found (or
  // is the last element) keeps its default; any value but a valid one refuses.
  if (const auto text = valueAfter(argumentList, "--maximum-seconds")) {
    const auto value = parseLimit(*text);
    if (!value) return std::nullopt;
    a.maximumSeconds = *value;
  }
  if (const auto text = valueAfter(argumentList, "--unreadable-types")) {
    if (*text == "fail") {
      a.unreadableTypes = UnreadableTypes::fail;
    } else if (*text == "omit") {
      a.unreadableTypes = UnreadableTypes::omit;
    } else {
      return std::nullopt;
    }
  }
  if (const auto text = valueAfter(argumentList, "--sensitive-content")) {
    if (*text == "capture") {
      a.sensitiveContent = SensitiveContent::capture;
    } else if (*text == "refuse") {
      a.sensitiveContent = SensitiveContent::refuse;
    } else {
      return std::nullopt;
    }
  }

  const auto output = valueAfter(argumentList, "--output");
  if (!output || output->empty() || output->front() != '/') return std::nullopt;

  const auto temporaryDirectory = environment("TMPDIR");
  if (!temporaryDirectory) return std::nullopt;

  // Both paths are standardized so that the parent comparison below works on the same form of
  // each.
  const auto directoryURL = platform::FileURL::fileURLWithPath(*temporaryDirectory, true).standardized();
  a.outputURL = platform::FileURL::fileURLWithPath(*output).standardized();
  if (a.outputURL.lastPathComponent() != "snapshot.plist") return std::nullopt;
  if (!(a.outputURL.deletingLastPathComponent() == directoryURL)) return std::nullopt;

  // The directory is opened once, without following a symbolic link, and
  // every later test and the write itself go through that one handle.
  auto directory = platform::openDirectoryNoFollow(directoryURL.path());
  if (!directory) return std::nullopt;
  const auto status = platform::statusOf(*directory);
  if (!status) return std::nullopt;
  if ((status->mode & S_IFMT) != S_IFDIR) return std::nullopt;
  if (status->owner != ::geteuid()) return std::nullopt;
  // The permission bits must be exactly 0700: 0755 is refused, and so is 0500.
  if ((status->mode & 0777) != S_IRWXU) return std::nullopt;

  platform::FileStatus existing;
  // Only a definite "no such entry" lets the run go on; any other error refuses just as an
  // existing file does.
  const int error = platform::statusAt(*directory, a.outputURL.lastPathComponent(), existing);
  if (error != ENOENT) return std::nullopt;  // 0: something is there already

  a.outputDirectory = std::move(*directory);
  return a;
}

}  // namespace vesk
