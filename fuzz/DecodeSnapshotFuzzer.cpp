// Arbitrary bytes decoded as a snapshot file must give a response or a
// DecodingError: any other exception, a crash, a sanitizer report, a hang or
// an oversized allocation is a finding. The same bytes read from a file in
// tiny blocks, loaded only as the reader reaches them, must give exactly the
// same outcome. A response that does decode must also survive our writer
// (in one buffer and in pieces alike) and read back to the same values.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListDecoder.h"
#include "plist/PropertyListEncoder.h"
#include "posix/FileDescriptor.h"
#include "SnapshotFileImage.h"

namespace {

struct Outcome {
  std::optional<vesk::ClipboardSnapshotHelperResponse> response;
  std::string error;  // kind and coding path
  bool operator==(const Outcome&) const = default;
};

template <typename Decode>
Outcome outcomeOf(Decode decode) {
  try {
    return {decode(), {}};
  } catch (const vesk::platform::DecodingError& error) {
    return {std::nullopt, std::string(vesk::platform::kindName(error.kind())) + " " + error.codingPath()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome inMemory = outcomeOf([&] { return vesk::decodeClipboardSnapshot({data, size}); });

  const vesk::platform::FileDescriptor file(::memfd_create("snapshot", MFD_CLOEXEC));
  if (!file || ::write(file.get(), data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  const Outcome fromFile = outcomeOf([&] {
    vesk::SnapshotFileImage image(file.get(), size, "snapshot", 0, 5);
    return vesk::platform::PropertyListDecoder().decode<vesk::ClipboardSnapshotHelperResponse>(image.bytes(), &image);
  });
  if (!(fromFile == inMemory)) __builtin_trap();
  if (!inMemory.response) return 0;

  const vesk::Bytes written = vesk::platform::PropertyListEncoder().encode(*inMemory.response);
  if (vesk::decodeClipboardSnapshot(written) != *inMemory.response) __builtin_trap();
  const vesk::platform::EncodedPropertyList pieces =
      vesk::platform::PropertyListEncoder().encodeInPieces(*inMemory.response);
  vesk::Bytes joined;
  for (const auto& piece : pieces.spans()) joined.insert(joined.end(), piece.begin(), piece.end());
  if (joined != written) __builtin_trap();
  return 0;
}
