// The primary GUID partition table behind a protective MBR.
#pragma once

#include <cstdint>
#include <vector>

#include "partition/partition_table.h"

namespace fw {

// Reads the primary GPT header at `sector_size` and its entry table behind it, checks them in a
// fixed order, and returns the entries whose type GUID is not all zero, in table order.
// `sector_size` is a multiple of 512 no larger than 16384; 0 fails as invalid data.
Result<std::vector<Partition>> list_gpt(const ReadAt& reader, std::uint64_t sector_size);

}  // namespace fw
