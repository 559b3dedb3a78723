#pragma once

// The validated invocation: five required options and three optional ones, each
// a name element followed by its value, and an output location that can only
// be "snapshot.plist" directly inside a TMPDIR directory that belongs to the
// effective user alone.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/FileURL.h"
#include "posix/PosixFiles.h"

namespace vesk {

// Looks one variable up in the process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// What the capture does with a type whose owner refuses to deliver it.
enum class UnreadableTypes {
  fail,  // the whole capture fails with "unreadable-type"
  omit,  // the type is left out of its item and the capture goes on
};

// What the capture does with content a password manager marked secret (the
// type x-kde-passwordManagerHint holding "secret").
enum class SensitiveContent {
  capture,  // read it like anything else
  refuse,   // read nothing but the hint; the failure "sensitive"
};

// How long a run may take, connection included, when the host does not say.
inline constexpr std::int64_t kDefaultMaximumSeconds = 60;

struct Arguments {
  std::string pasteboardName;  // never empty
  std::int64_t maximumItems = 0;
  std::int64_t maximumTypes = 0;
  std::int64_t maximumBytes = 0;
  // "--unreadable-types fail|omit", fail when not given.
  UnreadableTypes unreadableTypes = UnreadableTypes::fail;
  // "--sensitive-content capture|refuse", capture when not given.
  SensitiveContent sensitiveContent = SensitiveContent::capture;
  // "--maximum-seconds N" (the limits' grammar): the bound on the whole run.
  std::int64_t maximumSeconds = kDefaultMaximumSeconds;
  platform::FileURL outputURL;  // standardized; ".../snapshot.plist"
  // The TMPDIR directory as it was checked; the output is created through
  // this handle, never through the path again.
  platform::FileDescriptor outputDirectory;

  // The complete argument list, program path first. Absent when any check
  // fails; every refusal looks the same and nothing is written.
  static std::optional<Arguments> make(const std::vector<std::string>& argumentList,
                                       const EnvironmentLookup& environment);

  // The value element after the first element equal to `option`; absent when
  // there is none or the option is the last element.
  static std::optional<std::string> valueAfter(const std::vector<std::string>& argumentList, std::string_view option);

  // A limit text: optional sign, ASCII digits, within the signed 64-bit range,
  // not negative.
  static std::optional<std::int64_t> parseLimit(std::string_view text);
};

}  // namespace vesk
