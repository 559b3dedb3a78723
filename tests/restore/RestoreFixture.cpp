/*
 * Writes snapshots to disk, runs the save, restore and xclip programs as child processes in the
 * fixture's environment, and checks what a reader gets against a decoded snapshot. A restore test
 * typically encodes a response to a file, hands that path to the restore program, then reads the
 * selection back through xclip or a fresh save.
 */
#include "RestoreFixture.h"

#include <set>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"

namespace vesk::testing {

void writeSnapshot(const std::string& path, const ClipboardSnapshotHelperResponse& response) {
  const Bytes content = platform::PropertyListEncoder().encode(response);
  writeFile(path, std::string(content.begin(), content.end()));
}

std::vector<ClipboardSnapshotWire::Item> itemsIn(const std::string& path) {
  const ClipboardSnapshotHelperResponse response = readClipboardSnapshotFile(path);
  // A response without a snapshot is an error here, while a snapshot with no items yields an empty
  // vector.
  if (!response.snapshot) throw std::runtime_error(path + " holds no snapshot");
  return response.snapshot->items;
}

void expectEveryTypeReadsBack(const ClipboardSnapshotWire::Item& item, const std::string& reader,
                              const std::function<ChildResult(const std::string&)>& read) {
  std::set<std::string> done;
  for (const auto& representation : item.representations) {
    // The first representation of a repeated type wins: text/html, UTF8_STRING, text/html makes
    // two reads, and the second text/html is never compared.
    if (!done.insert(representation.type).second) continue;
    const ChildResult got = read(representation.type);
    ASSERT_EQ(got.exitStatus, 0) << representation.type << ": " << got.err;
    EXPECT_TRUE(Bytes(got.out.begin(), got.out.end()) == representation.data)
        << representation.type << ": " << reader << " read " << got.out.size() << " bytes, the snapshot holds "
        << representation.data.size();
  }
}

ChildResult RestoreTest::save(const std::string& file, const std::vector<std::string>& options) {
  std::vector<std::string> arguments = options;
  arguments.push_back(file);
  ChildOptions childOptions;
  childOptions.environment = environment();
  childOptions.environment.push_back("TMPDIR=" + files_.path());
  return runChild(VESK_SAVE_PATH, arguments, childOptions);
}

ChildResult RestoreTest::restore(const std::vector<std::string>& arguments) {
  ChildOptions options;
  options.environment = environment();
  return runChild(restoreProgram_, arguments, options);
}

// A failed ASSERT returns from this function only, so the calling test runs on unless it checks
// for the failure itself.
void RestoreTest::restoreSnapshot(const ClipboardSnapshotHelperResponse& response) {
  const std::string file = files_ / "restored.plist";
  writeSnapshot(file, response);
  const ChildResult result = restore({file});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

ChildResult RestoreTest::xclipOut(const std::string& target) {
  ChildOptions options;
  options.environment = environment();
  return runChild(VESK_XCLIP_PATH, {"-o", "-selection", "clipboard", "-t", target}, options);
}

}  // namespace vesk::testing
