#include "RestoreFixture.h"

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"

namespace vesk::testing {

ClipboardSnapshotHelperResponse snapshotOf(const std::vector<Representations>& items) {
  ClipboardSnapshotWire snapshot;
  for (const Representations& representations : items) {
    ClipboardSnapshotWire::Item item;
    for (const auto& [type, data] : representations) {
      item.representations.push_back({type, data});
      ++snapshot.typeCount;
      snapshot.byteCount += static_cast<std::int64_t>(data.size());
    }
    snapshot.items.push_back(std::move(item));
  }
  return {std::move(snapshot), std::nullopt};
}

void writeSnapshot(const std::string& path, const ClipboardSnapshotHelperResponse& response) {
  const Bytes content = platform::PropertyListEncoder().encode(response);
  writeFile(path, std::string(content.begin(), content.end()));
}

std::vector<ClipboardSnapshotWire::Item> itemsIn(const std::string& path) {
  const ClipboardSnapshotHelperResponse response = readClipboardSnapshotFile(path);
  if (!response.snapshot) throw std::runtime_error(path + " holds no snapshot");
  return response.snapshot->items;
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
  return runChild(VESK_RESTORE_PATH, arguments, options);
}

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
