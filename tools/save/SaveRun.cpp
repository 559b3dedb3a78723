#include "SaveRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "HelperRun.h"
#include "PrivateDirectory.h"

namespace vesk::save {
namespace {

int fail(int status, const std::string& message) { return cli::fail(kCommand, status, message); }

Bytes readAll(const std::string& path) {
  const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  Bytes content;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    if (n == 0) return content;
    content.insert(content.end(), buffer, buffer + n);
  }
}

}  // namespace

int runSave(const SaveOptions& options, const std::string& helper, Destination& destination, int& interruption) {
  const char* temporaryBase = std::getenv("TMPDIR");
  std::optional<PrivateDirectory> made;
  try {
    made.emplace(temporaryBase != nullptr && *temporaryBase != '\0' ? temporaryBase : "/tmp");
  } catch (const std::system_error& error) {
    return fail(EX_CANTCREAT, error.what());
  }
  PrivateDirectory& directory = *made;
  const std::string output = directory.path() + "/snapshot.plist";
  const auto outcome =
      runHelper(helper,
                {"--pasteboard-name", options.pasteboardName, "--maximum-items", options.maximumItems,
                 "--maximum-types", options.maximumTypes, "--maximum-bytes", options.maximumBytes, "--output", output},
                directory.path(), std::chrono::seconds(options.deadlineSeconds));

  using Ending = HelperOutcome::Ending;
  switch (outcome.ending) {
    case Ending::interrupted:
      interruption = outcome.signal;
      return EX_SOFTWARE;
    case Ending::overran:
      return fail(EX_TEMPFAIL, "the helper did not finish within " + std::to_string(options.deadlineSeconds) +
                                   " s and was stopped; nothing was saved");
    case Ending::signalled:
      return fail(EX_SOFTWARE, std::string("the helper died of signal ") + std::to_string(outcome.signal) + " (" +
                                   sigabbrev_np(outcome.signal) + "); nothing was saved");
    case Ending::exited:
      break;
  }
  // The helper's statuses are sysexits too.
  switch (outcome.code) {
    case EX_OK:
      break;
    case EX_USAGE:
      return fail(EX_USAGE, "the helper refused the invocation (status 64); nothing was saved");
    case EX_CANTCREAT:
      return fail(EX_CANTCREAT, "the helper could not restrict its file to mode 0600 (status 73); nothing was saved");
    case EX_IOERR:
      return fail(EX_IOERR, "the helper could not encode or write the snapshot (status 74); nothing was saved");
    default:
      return fail(EX_SOFTWARE, "the helper ended with the unexpected status " + std::to_string(outcome.code) +
                                   "; nothing was saved");
  }

  Bytes content;
  ClipboardSnapshotHelperResponse response;
  try {
    content = readAll(output);
    response = decodeClipboardSnapshot(content);
  } catch (const std::system_error& error) {
    return fail(EX_SOFTWARE, std::string("the helper reported success but ") + error.what());
  } catch (const platform::DecodingError& error) {
    return fail(EX_SOFTWARE, std::string("the helper wrote an invalid snapshot: ") + error.what());
  }
  directory.remove();

  try {
    writeDestination(destination, content, options.force);
  } catch (const platform::FileError& error) {
    if (error.error() == EEXIST) return fail(EX_CANTCREAT, options.file + " exists; --force replaces it");
    return fail(EX_CANTCREAT, "cannot write " + options.file + ": " + error.what());
  }
  if (response.snapshot) return EX_OK;
  if (response.failure) {
    return fail(cli::kSavedFailureCode,
                "the clipboard was not captured: " + *response.failure + " (written to " + options.file + ")");
  }
  return fail(EX_SOFTWARE, "the helper wrote neither a snapshot nor a failure code");
}

}  // namespace vesk::save
