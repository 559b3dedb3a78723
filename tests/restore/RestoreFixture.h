#pragma once

// What the restore tests share: a private Xvfb (from the X11 tests' fixture),
// the save and restore commands run against it, snapshot files written by
// our encoder, and reading the clipboard back with xclip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "TemporaryDirectory.h"
#include "X11HelperFixture.h"

namespace vesk::testing {

// A response holding one snapshot of `items`, its counts filled in.
ClipboardSnapshotHelperResponse snapshotOf(const std::vector<Representations>& items);

// Encodes `response` into `path`.
void writeSnapshot(const std::string& path, const ClipboardSnapshotHelperResponse& response);

// The items of the snapshot in `path`, read with the record library.
std::vector<ClipboardSnapshotWire::Item> itemsIn(const std::string& path);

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
};

}  // namespace vesk::testing
