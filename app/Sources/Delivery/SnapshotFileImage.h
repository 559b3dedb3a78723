#pragma once

// A snapshot file read for decoding without holding its bytes twice: an
// image of the file's size (address space only, never filled with zeros) that
// is filled block by block as the reader reaches the parts it reads, while a
// data object's payload goes from the file straight into its record's buffer.
// A small file is read whole at once. The file's size is taken when the image
// is made; bytes appended later are not part of it, and a file cut short
// while it is read is a read error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Bytes.h"
#include "plist/BinaryPropertyListReader.h"

namespace vesk {

class SnapshotFileImage final : public platform::PropertyListBytesLoader {
 public:
  // Files up to this size are read whole when the image is made: one read,
  // and no check before each access, for at most this much held twice.
  static constexpr std::size_t kWholeFileBytes = std::size_t{16} << 20;
  // Larger files are read in blocks of this size as the reader needs them.
  static constexpr std::size_t kBlockBytes = std::size_t{16} << 10;

  // `file` is open for reading and stays open while the image lives; `path`
  // names it in errors. Raises ClipboardSnapshotFileError. The sizes can be
  // chosen (tests read small files in tiny blocks).
  SnapshotFileImage(int file, std::size_t size, std::string path, std::size_t wholeFileBytes = kWholeFileBytes,
                    std::size_t blockBytes = kBlockBytes);
  SnapshotFileImage(const SnapshotFileImage&) = delete;
  SnapshotFileImage& operator=(const SnapshotFileImage&) = delete;

  std::span<const std::uint8_t> bytes() const { return {image_.get(), size_}; }
  // Whether the reader must ask this loader before it reads the image.
  bool loadsOnDemand() const { return !loaded_.empty(); }

  void load(std::size_t offset, std::size_t length) override;
  void append(std::size_t offset, std::size_t length, Bytes& out) override;

 private:
  // Reads the file's bytes [offset, offset + length) into `destination`.
  void readAt(std::size_t offset, std::size_t length, std::uint8_t* destination) const;

  int file_;
  std::size_t size_;
  std::string path_;
  std::size_t blockBytes_;
  std::unique_ptr<std::uint8_t[]> image_;
  std::vector<bool> loaded_;  // one flag per block; empty when the whole file is loaded
  std::unique_ptr<std::uint8_t[]> staging_;
};

}  // namespace vesk
