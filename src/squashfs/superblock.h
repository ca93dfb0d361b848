// The SquashFS 4.0 superblock: its fields and the checks that make the rest of the image addressable.
#pragma once

#include <cstdint>

#include "util/byte_reader.h"
#include "util/result.h"

namespace fw::squashfs {

inline constexpr std::uint64_t absent_table = 0xFFFFFFFFFFFFFFFFull;
inline constexpr std::size_t superblock_size = 96;

struct Superblock {
  std::uint32_t inodes = 0;
  std::uint32_t block_size = 0;
  std::uint32_t fragments = 0;
  std::uint16_t compressor = 0;
  std::uint16_t block_log = 0;
  std::uint16_t flags = 0;
  std::uint16_t no_ids = 0;
  std::uint64_t root_inode = 0;
  std::uint64_t bytes_used = 0;
  std::uint64_t id_table_start = 0;
  std::uint64_t xattr_id_table_start = 0;
  std::uint64_t inode_table_start = 0;
  std::uint64_t directory_table_start = 0;
  std::uint64_t fragment_table_start = 0;
  std::uint64_t lookup_table_start = 0;
};

// Reads and validates the superblock at the start of `available` (the image from the filesystem's
// first byte to the end of the buffer). On success every present table start lies below
// bytes_used, and bytes_used fits in `available`.
Result<Superblock> read_superblock(Bytes available);

}  // namespace fw::squashfs
