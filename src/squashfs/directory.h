// Directory listings: runs of a header and up to 256 entries in the directory table.
#pragma once

#include <cstddef>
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

// Where a directory's listing lies in the decoded directory table: bytes [start, start + size).
struct ListingPlace {
  std::size_t start = 0;
  std::size_t size = 0;  // 0 for an empty directory, which has no listing bytes
};

// Where the listing of directory inode `dir` lies; an error when it is not inside the table.
Result<ListingPlace> locate_listing(const MetadataTable& directory_table, const Inode& dir);

// The entries of the listing at `place` (from locate_listing), in stored order.
Result<std::vector<DirectoryEntry>> read_listing(const MetadataTable& directory_table, ListingPlace place);

}  // namespace fw::squashfs
