#pragma once

// The helper's whole job: validate the invocation, capture the clipboard,
// write the outcome, say how it went through the exit status alone.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Arguments.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "Pasteboard.h"

namespace vesk {

// The process's whole vocabulary towards the host.
enum ExitStatus : int {
  kExitWritten = 0,        // the response is in the file, mode 0600
  kExitUsage = 64,         // invocation refused; nothing read, nothing written
  kExitCannotCreate = 73,  // written, but restricting the file's mode failed
  kExitIoError = 74,       // encoding or writing failed; no file
};

// Makes the clipboard service, bounded by the run's deadline.
using PasteboardServiceFactory = std::function<std::unique_ptr<platform::PasteboardService>(platform::Deadline)>;

struct ClipboardSnapshotHelperMain {
  ClipboardSnapshotHelperMain() = delete;

  // The process entry: never returns; every path ends in exit().
  [[noreturn]] static void main(int argc, char** argv);

  // The run sequence without the process around it; returns the exit status.
  // The service is made only once the invocation has been accepted.
  static int run(const std::vector<std::string>& argumentList, const EnvironmentLookup& environment,
                 const PasteboardServiceFactory& makeService);

  // Copies the named clipboard under the three limits, leaving out refused
  // types when the invocation asks for it. Never raises for a
  // capture problem: it comes back as the response's failure code.
  static ClipboardSnapshotHelperResponse readSnapshot(const Arguments& arguments, platform::PasteboardService& service);
};

}  // namespace vesk
