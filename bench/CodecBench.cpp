// The record library's side of bench/compare.sh, one operation per run so
// that each run's peak memory is its own:
//
//   snapshot_codec_bench encode big|many FILE   encode and write as the helper does
//   snapshot_codec_bench decode FILE            decode bytes already in memory
//   snapshot_codec_bench read FILE              readClipboardSnapshotFile
//
// "big" is one item of one 256 MiB representation, "many" 10,000 items of 10
// representations of 16 distinct bytes under ten repeating types. encode and
// decode print "seconds S" for the operation alone (building the input or
// reading the file into memory is left out); read prints nothing: the whole
// run is the operation.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchmarkShapes.h"
#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"
#include "posix/PosixFiles.h"

namespace vesk {
namespace {

ClipboardSnapshotHelperResponse shape(const std::string& name) {
  return name == "big" ? bench::oneRepresentationOf256MiB() : bench::tenThousandItemsOfTenSmallRepresentations();
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Bytes slurp(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  Bytes bytes;
  std::uint8_t block[1 << 16];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);
  return bytes;
}

std::size_t touch(const ClipboardSnapshotHelperResponse& response) {
  std::size_t total = 0;
  if (response.snapshot) {
    for (const ClipboardSnapshotWire::Item& item : response.snapshot->items) {
      for (const auto& r : item.representations) total += r.data.size() + r.type.size();
    }
  }
  return total;
}

int run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "encode" && argc == 4) {
    const ClipboardSnapshotHelperResponse response = shape(argv[2]);
    const std::string path = argv[3];
    const std::string directory = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto start = std::chrono::steady_clock::now();
    const platform::EncodedPropertyList encoded = platform::PropertyListEncoder().encodeInPieces(response);
    const auto pieces = encoded.spans();
    const auto handle = platform::openDirectoryNoFollow(directory);
    if (!handle) throw std::runtime_error("cannot open " + directory);
    platform::writeFileAtomically(*handle, name, pieces);
    std::printf("seconds %.6f\n", since(start));
    return 0;
  }
  if (mode == "decode" && argc == 3) {
    const Bytes file = slurp(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    const ClipboardSnapshotHelperResponse response = decodeClipboardSnapshot(file);
    const double seconds = since(start);
    std::printf("seconds %.6f\nbytes %zu\n", seconds, touch(response));
    return 0;
  }
  if (mode == "read" && argc == 3) {
    const ClipboardSnapshotHelperResponse response = readClipboardSnapshotFile(argv[2]);
    std::printf("bytes %zu\n", touch(response));
    return 0;
  }
  std::fprintf(stderr, "usage: snapshot_codec_bench encode big|many FILE | decode FILE | read FILE\n");
  return 64;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  try {
    return vesk::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "snapshot_codec_bench: %s\n", error.what());
    return 1;
  }
}
