#include "ClipboardSnapshotHelperMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "plist/PropertyListEncoder.h"

namespace vesk {
namespace {

// Nothing may reach the terminal or the host's pipes, whatever a library or
// the C runtime decides to print on a fatal path. Descriptors 0 to 2 must also
// be open, or the output file could be created as descriptor 1 or 2 and
// receive such text.
void silenceStandardStreams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == null) continue;
    if (fd == 0 && ::fcntl(0, F_GETFD) >= 0) continue;  // standard input stays as given
    ::dup2(null, fd);
  }
  if (null > 2) ::close(null);
}

// A host may start us with a file-size limit or with its end of a pipe closed;
// those must become an exit status, not a death by signal.
void ignoreFatalSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int ClipboardSnapshotHelperMain::run(const std::vector<std::string>& argumentList, const EnvironmentLookup& environment,
                                     const PasteboardServiceFactory& makeService) {
  // The run's time starts now, before anything that could wait.
  const auto start = std::chrono::steady_clock::now();
  const std::optional<Arguments> arguments = Arguments::make(argumentList, environment);
  if (!arguments) return kExitUsage;

  const ClipboardSnapshotHelperResponse response = [&] {
    const std::unique_ptr<platform::PasteboardService> service =
        makeService(platform::deadlineAfter(start, arguments->maximumSeconds));
    return readSnapshot(*arguments, *service);
  }();

  // Large payloads go from the captured buffers straight to the file: the
  // encoded file is never held whole beside them.
  platform::EncodedPropertyList encoded;
  try {
    encoded = platform::PropertyListEncoder().encodeInPieces(response);
  } catch (const std::exception&) {
    return kExitIoError;
  }

  platform::FileDescriptor file;
  try {
    const auto pieces = encoded.spans();
    file = platform::writeFileAtomically(arguments->outputDirectory, arguments->outputURL.lastPathComponent(), pieces);
  } catch (const std::exception&) {
    return kExitIoError;
  }
  if (!platform::restrictToOwner(file)) return kExitCannotCreate;
  return kExitWritten;
}

void ClipboardSnapshotHelperMain::main(int argc, char** argv) {
  silenceStandardStreams();
  ignoreFatalSignals();
  // An escaped exception must not reach the default handler, which prints.
  std::set_terminate([] { std::_Exit(kExitIoError); });
  int status = kExitIoError;
  try {
    const std::vector<std::string> argumentList(argv, argv + argc);
    status = run(argumentList, processEnvironment, platform::makeSystemPasteboardService);
  } catch (...) {
    // Anything unforeseen (memory exhaustion while capturing) means no file.
    status = kExitIoError;
  }
  std::exit(status);
}

}  // namespace vesk
