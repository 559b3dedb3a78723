// clipboard-snapshot-save [--pasteboard-name NAME] [--maximum-items N]
//     [--maximum-types N] [--maximum-bytes N] [--deadline SECONDS] [--force] FILE
//
// Takes a snapshot of a clipboard into FILE with the installed helper: makes a
// private directory, runs the helper there under an overall deadline, and
// moves the result to FILE (mode 0600, never replacing anything unless
// --force, and then atomically). The private directory is removed on every
// path, interruptions included.
//
// Exit statuses: 0 FILE holds a snapshot; 1 FILE holds a failure code (shown
// on stderr); 64 usage error, or the helper refused the invocation; 69 the
// helper is not installed; 70 the helper died or wrote something unreadable;
// 73 FILE exists, cannot be created, or the helper could not restrict its
// file; 74 the helper could not write; 75 the helper overran the deadline.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ClipboardSnapshotFile.h"
#include "HelperRun.h"
#include "PrivateDirectory.h"
#include "posix/PosixFiles.h"

namespace {

constexpr int kSnapshot = 0;
constexpr int kFailureCode = 1;
constexpr int kUsage = 64;
constexpr int kUnavailable = 69;
constexpr int kSoftware = 70;
constexpr int kCannotCreate = 73;
constexpr int kIoError = 74;
constexpr int kOverran = 75;

constexpr std::string_view kProgram = "clipboard-snapshot-save";

// The helper's limits unless an option says otherwise.
constexpr std::string_view kDefaultItems = "16";
constexpr std::string_view kDefaultTypes = "256";
constexpr std::string_view kDefaultBytes = "67108864";  // 64 MiB
constexpr int kDefaultDeadlineSeconds = 60;

struct Options {
  std::string pasteboardName = "CLIPBOARD";
  std::string maximumItems{kDefaultItems};
  std::string maximumTypes{kDefaultTypes};
  std::string maximumBytes{kDefaultBytes};
  int deadlineSeconds = kDefaultDeadlineSeconds;
  bool force = false;
  std::string file;
};

int fail(int status, const std::string& message) {
  std::cerr << kProgram << ": " << message << '\n';
  return status;
}

int usage(const std::string& problem) {
  std::cerr << kProgram << ": " << problem << '\n'
            << "usage: " << kProgram
            << " [--pasteboard-name NAME] [--maximum-items N] [--maximum-types N] [--maximum-bytes N]"
               " [--deadline SECONDS] [--force] FILE\n";
  return kUsage;
}

bool isCount(std::string_view text) {
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// nullopt after printing the usage message.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto valueOf = [&](std::string& value) {
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (optionsEnded || !argument.starts_with("-") || argument == "-") {
      options.file = argument;
      ++files;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--force") {
      options.force = true;
    } else if (argument == "--pasteboard-name") {
      if (!valueOf(options.pasteboardName)) return usage("--pasteboard-name needs a value"), std::nullopt;
    } else if (argument == "--maximum-items" || argument == "--maximum-types" || argument == "--maximum-bytes") {
      std::string& limit = argument == "--maximum-items"   ? options.maximumItems
                           : argument == "--maximum-types" ? options.maximumTypes
                                                           : options.maximumBytes;
      if (!valueOf(limit) || !isCount(limit)) {
        return usage(std::string(argument) + " needs a count (decimal digits)"), std::nullopt;
      }
    } else if (argument == "--deadline") {
      std::string text;
      const bool parsed = valueOf(text) && isCount(text) && text.size() <= 6 &&
                          std::from_chars(text.data(), text.data() + text.size(), options.deadlineSeconds).ec ==
                              std::errc{} &&
                          options.deadlineSeconds > 0;
      if (!parsed) return usage("--deadline needs a number of seconds from 1 to 999999"), std::nullopt;
    } else {
      return usage("unknown option " + std::string(argument)), std::nullopt;
    }
  }
  if (files != 1) return usage("name exactly one FILE"), std::nullopt;
  return options;
}

struct Destination {
  vesk::platform::FileDescriptor directory;
  std::string name;
};

// FILE's directory, opened once so that the name is checked and created in
// the same place.
std::optional<Destination> openDestination(const std::string& file, std::string& problem) {
  const auto slash = file.rfind('/');
  Destination destination;
  destination.name = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  if (destination.name.empty() || destination.name == "." || destination.name == "..") {
    problem = file + " does not name a file";
    return std::nullopt;
  }
  auto opened = vesk::platform::openDirectoryNoFollow(directory);
  if (!opened) {
    // The directory may itself be a symbolic link, which is fine for FILE.
    const int descriptor = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      problem = "cannot use the directory " + directory + ": " + std::strerror(errno);
      return std::nullopt;
    }
    opened.emplace(descriptor);
  }
  destination.directory = std::move(*opened);
  return destination;
}

bool exists(const Destination& destination) {
  struct stat status {};
  return ::fstatat(destination.directory.get(), destination.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes the snapshot to FILE: exclusively, or with --force through a
// temporary name renamed over it, so that readers see the old file or the new
// one and never a part.
void writeDestination(const Destination& destination, const vesk::Bytes& content, bool force) {
  using vesk::platform::writeFileAtomically;
  if (!force) {
    writeFileAtomically(destination.directory, destination.name, content);
    return;
  }
  const std::string temporary = "." + destination.name + ".save-" + std::to_string(::getpid());
  writeFileAtomically(destination.directory, temporary, content);
  if (::renameat(destination.directory.get(), temporary.c_str(), destination.directory.get(),
                 destination.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(destination.directory.get(), temporary.c_str(), 0);
    throw vesk::platform::FileError("replace the file", error);
  }
}

vesk::Bytes readAll(const std::string& path) {
  const vesk::platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  vesk::Bytes content;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    if (n == 0) return content;
    content.insert(content.end(), buffer, buffer + n);
  }
}

// Runs the helper and places its snapshot; everything but the interrupted
// path returns here, with the private directory gone.
int save(const Options& options, const std::string& helper, Destination& destination, int& interruption) {
  const char* temporaryBase = std::getenv("TMPDIR");
  std::optional<vesk::save::PrivateDirectory> made;
  try {
    made.emplace(temporaryBase != nullptr && *temporaryBase != '\0' ? temporaryBase : "/tmp");
  } catch (const std::system_error& error) {
    return fail(kCannotCreate, error.what());
  }
  vesk::save::PrivateDirectory& directory = *made;
  const std::string output = directory.path() + "/snapshot.plist";
  const auto outcome = vesk::save::runHelper(
      helper,
      {"--pasteboard-name", options.pasteboardName, "--maximum-items", options.maximumItems, "--maximum-types",
       options.maximumTypes, "--maximum-bytes", options.maximumBytes, "--output", output},
      directory.path(), std::chrono::seconds(options.deadlineSeconds));

  using Ending = vesk::save::HelperOutcome::Ending;
  switch (outcome.ending) {
    case Ending::interrupted:
      interruption = outcome.signal;
      return kSoftware;
    case Ending::overran:
      return fail(kOverran, "the helper did not finish within " + std::to_string(options.deadlineSeconds) +
                                " s and was stopped; nothing was saved");
    case Ending::signalled:
      return fail(kSoftware, std::string("the helper died of signal ") + std::to_string(outcome.signal) + " (" +
                                 sigabbrev_np(outcome.signal) + "); nothing was saved");
    case Ending::exited:
      break;
  }
  switch (outcome.code) {
    case 0:
      break;
    case kUsage:
      return fail(kUsage, "the helper refused the invocation (status 64); nothing was saved");
    case kCannotCreate:
      return fail(kCannotCreate, "the helper could not restrict its file to mode 0600 (status 73); nothing was saved");
    case kIoError:
      return fail(kIoError, "the helper could not encode or write the snapshot (status 74); nothing was saved");
    default:
      return fail(kSoftware, "the helper ended with the unexpected status " + std::to_string(outcome.code) +
                                 "; nothing was saved");
  }

  vesk::Bytes content;
  vesk::ClipboardSnapshotHelperResponse response;
  try {
    content = readAll(output);
    response = vesk::decodeClipboardSnapshot(content);
  } catch (const std::system_error& error) {
    return fail(kSoftware, std::string("the helper reported success but ") + error.what());
  } catch (const vesk::platform::DecodingError& error) {
    return fail(kSoftware, std::string("the helper wrote an invalid snapshot: ") + error.what());
  }
  directory.remove();

  try {
    writeDestination(destination, content, options.force);
  } catch (const vesk::platform::FileError& error) {
    if (error.error() == EEXIST) {
      return fail(kCannotCreate, options.file + " exists; --force replaces it");
    }
    return fail(kCannotCreate, "cannot write " + options.file + ": " + error.what());
  }
  if (response.snapshot) return kSnapshot;
  if (response.failure) {
    return fail(kFailureCode, "the clipboard was not captured: " + *response.failure + " (written to " +
                                  options.file + ")");
  }
  return fail(kSoftware, "the helper wrote neither a snapshot nor a failure code");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) return kUsage;
  // Everything we create is ours alone: the private directory 0700, FILE 0600.
  ::umask(077);
  std::signal(SIGPIPE, SIG_IGN);

  std::string problem;
  auto destination = openDestination(options->file, problem);
  if (!destination) return fail(kCannotCreate, problem);
  if (!options->force && exists(*destination)) return fail(kCannotCreate, options->file + " exists; --force replaces it");

  std::vector<std::string> searched;
  const std::string helper = vesk::save::findHelper(searched);
  if (helper.empty()) {
    return fail(kUnavailable, "the snapshot helper is not installed (looked for " + searched[0] + " and " +
                                  searched[1] + ")");
  }

  vesk::save::blockSignalsForRun();
  int interruption = 0;
  int status = kSoftware;
  try {
    status = save(*options, helper, *destination, interruption);
  } catch (const std::system_error& error) {
    status = fail(kSoftware, error.what());
  } catch (const std::bad_alloc&) {
    status = fail(kSoftware, "out of memory");
  }
  if (interruption != 0) {
    // Cleaned up; now end the way the signal asks.
    std::signal(interruption, SIG_DFL);
    sigset_t signals = vesk::save::interruptingSignals();
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(interruption);
  }
  return status;
}
