// Arbitrary bytes decoded as a snapshot file must give a response or a
// DecodingError: any other exception, a crash, a sanitizer report, a hang or
// an oversized allocation is a finding. A response that does decode must
// also survive our writer and read back to the same values.

#include <cstddef>
#include <cstdint>

#include "ClipboardSnapshotFile.h"
#include "plist/PropertyListEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::ClipboardSnapshotHelperResponse response;
  try {
    response = vesk::decodeClipboardSnapshot({data, size});
  } catch (const vesk::platform::DecodingError&) {
    return 0;
  }
  const vesk::Bytes written = vesk::platform::PropertyListEncoder().encode(response);
  if (vesk::decodeClipboardSnapshot(written) != response) __builtin_trap();
  return 0;
}
