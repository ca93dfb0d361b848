// Lookup tables (id, fragment): fixed-size records in metadata blocks found through a pointer list.
#pragma once

#include <cstdint>
#include <vector>

#include "squashfs/decompressor.h"
#include "util/byte_reader.h"
#include "util/result.h"

namespace fw::squashfs {

// Reads `count` records of `record_size` bytes whose pointer list starts at `list_pos`, and
// returns them back to back.
Result<std::vector<std::uint8_t>> read_lookup_table(Bytes fs, std::uint64_t list_pos, std::uint64_t count,
                                                    std::uint32_t record_size, Decompressor& decompressor);

// The first pointer of the pointer list at `list_pos` (used to find where a preceding table ends).
Result<std::uint64_t> first_lookup_pointer(Bytes fs, std::uint64_t list_pos);

}  // namespace fw::squashfs
