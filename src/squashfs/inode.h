// Inodes: the common header and the fields of each of the fourteen types that listing and reading need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "squashfs/entry.h"
#include "squashfs/metadata_table.h"
#include "util/result.h"

namespace fw::squashfs {

inline constexpr std::uint32_t no_fragment = 0xFFFFFFFF;

// Limits from the superblock and the tables read before the inodes.
struct InodeLimits {
  std::uint32_t inodes = 0;
  std::uint16_t no_ids = 0;
  std::uint32_t xattr_ids = 0;
  std::uint32_t block_size = 0;
  std::uint32_t fragments = 0;
};

// Where a regular file's content lives.
struct FileLayout {
  std::uint64_t size = 0;
  std::uint64_t blocks_start = 0;
  std::uint32_t fragment = no_fragment;
  std::uint32_t frag_offset = 0;
  std::size_t block_list = 0;     // offset of the block size list in the decoded inode table
  std::uint64_t block_count = 0;  // words in that list
  // Why the description does not fit the filesystem (empty when it does). Such a file is still
  // listed as a regular file; reading it fails with this text.
  std::string fault;
};

struct Inode {
  std::uint16_t type = 0;  // 1..14
  EntryKind kind = EntryKind::regular_file;
  // Directories: where the listing starts in the directory table and how many bytes it has.
  std::uint32_t listing_block = 0;
  std::uint16_t listing_offset = 0;
  std::uint64_t listing_size = 0;
  FileLayout file;  // regular files only
};

// The basic type (1..7) of an inode type, which is what directory entries record.
inline std::uint16_t basic_type(std::uint16_t type) { return type > 7 ? static_cast<std::uint16_t>(type - 7) : type; }

// Decodes the inode at `offset` of the decoded inode table.
Result<Inode> read_inode(const MetadataTable& table, std::size_t offset, const InodeLimits& limits);

}  // namespace fw::squashfs
