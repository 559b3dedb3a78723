// write_fuzz_seeds DIRECTORY: writes snapshot files made by our own writer as
// seeds for the fuzzer: successes of several shapes, failures, and the
// unusual responses a decoder still accepts.

#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "ClipboardSnapshotHelperResponse.h"
#include "plist/PropertyListEncoder.h"

int main(int argc, char** argv) {
  using vesk::ClipboardSnapshotHelperResponse;
  using vesk::ClipboardSnapshotWire;
  if (argc != 2) {
    std::cerr << "usage: write_fuzz_seeds DIRECTORY\n";
    return 64;
  }
  // The values wrap after 255, so byte 256 is 0 again and the last, byte 299, is 43.
  vesk::Bytes many(300);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
  // The first entry's counts match its items: two representations, three bytes. The second pairs
  // extreme and negative numbers with items they do not describe, one of them without
  // representations. The last two hold neither a snapshot nor a failure, and then both at once.
  const std::vector<ClipboardSnapshotHelperResponse> responses = {
      {ClipboardSnapshotWire{7, {{{{"public.utf8-plain-text", {'a', 'b', 'c'}}, {"public.empty", {}}}}}, 2, 3}, {}},
      {ClipboardSnapshotWire{std::numeric_limits<std::int64_t>::min(),
                             {{{{"UTF8_STRING", {'h', 'i'}}, {"text/plain;charset=utf-8", {'h', 'i'}}}},
                              {{{"image/x-\xC3\xA9\xF0\x9F\x98\x80", many}}},
                              {{}}},
                             std::numeric_limits<std::int64_t>::max(),
                             -1},
       {}},
      {ClipboardSnapshotWire{0, {}, 0, 0}, {}},
      {{}, std::string("byte-limit")},
      {{}, std::string("changed-during-read")},
      {},
      {ClipboardSnapshotWire{1, {{{{"t", {0}}}}}, 1, 1}, std::string("item-limit")},
  };
  // Files are numbered by position, ours-0 to ours-6, so reordering the list changes which
  // response a name holds.
  for (std::size_t i = 0; i < responses.size(); ++i) {
    const vesk::Bytes bytes = vesk::platform::PropertyListEncoder().encode(responses[i]);
    std::ofstream out(std::string(argv[1]) + "/ours-" + std::to_string(i) + ".plist", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in an error state that the write does not clear, so one test
    // after the write catches both. Seeds written before the failure stay in the directory.
    if (!out) {
      std::cerr << "write_fuzz_seeds: cannot write into " << argv[1] << "\n";
      return 73;
    }
  }
  return 0;
}
