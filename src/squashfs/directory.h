// Directory listings: runs of a header and up to 256 entries in the directory table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "squashfs/inode.h"
#include "squashfs/metadata_table.h"
#include "util/result.h"

namespace fw::squashfs {

struct DirectoryEntry {
  std::string name;             // 1..256 raw bytes; never "", ".", "..", and free of '/' and NUL
  std::uint32_t inode_block;    // inode table block, relative to the inode table start
  std::uint16_t inode_offset;   // offset inside that block's decoded data
  std::uint16_t type;           // basic type 1..7
};

// The entries of directory inode `dir`, in stored order.
Result<std::vector<DirectoryEntry>> read_listing(const MetadataTable& directory_table, const Inode& dir);

}  // namespace fw::squashfs
