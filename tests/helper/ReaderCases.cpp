/*
 * Runs the reader on a fresh scripted service for each call and hands back its response with the
 * requests that service recorded, and turns responses into text for test messages.
 */
#include "ReaderCases.h"

#include "ClipboardSnapshotHelperMain.h"
#include "PlistOracle.h"

namespace vesk::testing {

ReadOutcome readWith(const ReadSettings& settings, const PasteboardScript& script, const std::string& pasteboardName) {
  ScriptedPasteboardService service(script);
  Arguments arguments;
  arguments.pasteboardName = pasteboardName;
  arguments.maximumItems = settings.items;
  arguments.maximumTypes = settings.types;
  arguments.maximumBytes = settings.bytes;
  arguments.unreadableTypes = settings.unreadable;
  arguments.sensitiveContent = settings.sensitive;
  ClipboardSnapshotHelperResponse response = ClipboardSnapshotHelperMain::readSnapshot(arguments, service);
  // The requests are copied out after the read has ended, because the service goes away on return.
  return {std::move(response), service.requestTexts(), service.requests()};
}

std::string describe(const ClipboardSnapshotHelperResponse& response) { return oracleJson(response).dump(); }

}  // namespace vesk::testing
