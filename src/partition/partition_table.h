// MBR and GPT partition listing over a positioned reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "partition/read_at.h"
#include "util/result.h"

namespace fw {

struct Partition {
  std::uint32_t number = 0;       // MBR slot (0..3) or GPT entry index
  std::uint64_t first_byte = 0;   // start, in bytes from the start of the image
  std::uint64_t length = 0;       // in bytes
  // MBR attributes
  bool bootable = false;
  std::uint8_t type_code = 0;
  // GPT attributes
  std::array<std::uint8_t, 16> type_guid{};
  std::array<std::uint8_t, 16> partition_guid{};
  std::array<std::uint8_t, 8> attributes{};
  std::string name;
};

// Lists the partitions of an MBR or (behind a protective MBR) GPT disk label.
Result<std::vector<Partition>> list_partitions(const ReadAt& reader);

}  // namespace fw
