// Metadata blocks (2-byte header + payload, at most 8192 bytes decoded) and tables made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "squashfs/decompressor.h"
#include "util/byte_reader.h"
#include "util/result.h"

namespace fw::squashfs {

inline constexpr std::size_t metadata_block_size = 8192;

struct MetadataBlock {
  std::vector<std::uint8_t> data;  // decoded, 1..8192 bytes
  std::uint64_t next = 0;          // position of the block that follows it
};

// Reads the metadata block at position `pos` of `fs`, whose stored form must end at or before `end`.
Result<MetadataBlock> read_metadata_block(Bytes fs, std::uint64_t pos, std::uint64_t end,
                                          Decompressor& decompressor);

// A table of metadata blocks decoded into one contiguous buffer, so that records straddling a
// block boundary read straight through.
class MetadataTable {
 public:
  // Decodes the blocks from `start` on; the last must end exactly at `end`.
  static Result<MetadataTable> read(Bytes fs, std::uint64_t start, std::uint64_t end,
                                    Decompressor& decompressor);

  // The buffer offset of (block position relative to the table start, offset in its decoded data);
  // an error unless the block part names a block start and the offset lies inside that block.
  Result<std::size_t> locate(std::uint64_t block, std::uint64_t offset) const;
  // The same for a packed reference (block << 16 | offset).
  Result<std::size_t> locate(std::uint64_t reference) const;

  Bytes data() const { return Bytes(data_); }

 private:
  struct BlockStart {
    std::uint64_t relative_pos;  // position relative to the table start
    std::size_t data_offset;     // where its decoded bytes begin in data_
  };
  std::vector<std::uint8_t> data_;
  std::vector<BlockStart> blocks_;  // ascending in both fields
};

}  // namespace fw::squashfs
