// A clipboard history front end in miniature: lists the newest entries of the
// history clipboard-snapshot-keep --history records, or writes one type of
// one entry to standard output, through the record library alone.
//   history-consumer [HISTORY]            the ten newest: id, types, preview
//   history-consumer HISTORY ID TYPE      that type's bytes

#include <vesk/ClipboardHistory.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 1 && argc != 2 && argc != 4) return 64;
  const std::string path = argc > 1 ? argv[1] : vesk::defaultClipboardHistoryPath();
  try {
    const vesk::ClipboardHistoryReader history(path);
    if (argc == 4) {
      const auto bytes = history.readType(std::strtoll(argv[2], nullptr, 10), argv[3]);
      if (!bytes) return 1;
      std::fwrite(bytes->data(), 1, bytes->size(), stdout);
      return 0;
    }
    for (const vesk::ClipboardHistoryEntry& entry : history.list(10)) {
      // A real front end escapes what it shows; the first line is enough here.
      const std::string line = entry.preview.substr(0, entry.preview.find('\n'));
      std::printf("%lld\t%lld types\t%s\n", static_cast<long long>(entry.id), static_cast<long long>(entry.typeCount),
                  line.c_str());
    }
    return 0;
  } catch (const vesk::ClipboardHistoryError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return error.kind() == vesk::ClipboardHistoryError::Kind::missing ? 66 : 65;
  }
}
