// Reads a snapshot file and says what it holds: the shape of every consumer.
// Given no file, it names the helper it would run to take a snapshot.

#include <vesk/ClipboardSnapshotFile.h>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc == 1) {
#ifdef SNAPSHOT_HELPER
    std::printf("helper: %s\n", SNAPSHOT_HELPER);
    return 0;
#else
    return 64;
#endif
  }
  if (argc != 2) return 64;
  try {
    const vesk::ClipboardSnapshotHelperResponse response = vesk::readClipboardSnapshotFile(argv[1]);
    if (response.snapshot) {
      std::printf("snapshot: %zu items, %lld bytes\n", response.snapshot->items.size(),
                  static_cast<long long>(response.snapshot->byteCount));
    } else if (response.failure) {
      std::printf("failure: %s\n", response.failure->c_str());
    }
    return 0;
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 66;
  } catch (const vesk::platform::DecodingError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 65;
  }
}
