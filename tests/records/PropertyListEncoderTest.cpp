#include <gtest/gtest.h>

#include "ClipboardSnapshotHelperResponse.h"
#include "PlistOracle.h"
#include "PropertyListEncoder.h"

namespace vesk {
namespace {

using testing::loadWithPlistlib;
using testing::oracleJson;

Bytes encode(const ClipboardSnapshotHelperResponse& response) { return platform::PropertyListEncoder().encode(response); }

TEST(PropertyListEncoder, SuccessExampleLoadsInPlistlibWithTheSameValues) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = 7;
  snapshot.items = {{{{"public.utf8-plain-text", {0x61, 0x62, 0x63}}, {"public.empty", {}}}}};
  snapshot.typeCount = 2;
  snapshot.byteCount = 3;
  const ClipboardSnapshotHelperResponse response{snapshot, std::nullopt};
  const Bytes file = encode(response);
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "bplist00");
  EXPECT_EQ(loadWithPlistlib(file), oracleJson(response));
}

}  // namespace
}  // namespace vesk
