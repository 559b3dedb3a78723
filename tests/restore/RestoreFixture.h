#pragma once

// What the restore tests share: a private Xvfb (from the X11 tests' fixture),
// the save and restore commands run against it, snapshot files written by
// our encoder, and reading the clipboard back with xclip.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "TemporaryDirectory.h"
#include "X11HelperFixture.h"

namespace vesk::testing {

// Encodes `response` into `path`.
void writeSnapshot(const std::string& path, const ClipboardSnapshotHelperResponse& response);

// The items of the snapshot in `path`, read with the record library.
std::vector<ClipboardSnapshotWire::Item> itemsIn(const std::string& path);

// Reads every type of `item` back through `read` (`reader` names it in
// messages) and expects exactly the item's bytes; a repeated type is read once
// and holds its first occurrence's bytes.
void expectEveryTypeReadsBack(const ClipboardSnapshotWire::Item& item, const std::string& reader,
                              const std::function<ChildResult(const std::string&)>& read);

class RestoreTest : public X11HelperTest {
 protected:
  // clipboard-snapshot-save into `file`, with `options` before it.
  ChildResult save(const std::string& file, const std::vector<std::string>& options = {});
  // clipboard-snapshot-restore with `arguments`; detached by default, so it
  // returns once the restore owns the clipboard.
  ChildResult restore(const std::vector<std::string>& arguments);
  // Restores a file holding `response` and expects status 0, silently.
  void restoreSnapshot(const ClipboardSnapshotHelperResponse& response);
  // `xclip -o` of `target` from CLIPBOARD.
  ChildResult xclipOut(const std::string& target);

  std::vector<std::string> environment() const { return {"DISPLAY=" + server_.display()}; }

  TemporaryDirectory files_;
  // The restore that restore() runs: the shipped program unless a test
  // needs one of the tests' copies (tests/CMakeLists.txt).
  std::string restoreProgram_ = VESK_RESTORE_PATH;
};

}  // namespace vesk::testing
