// The positioned-read interface through which partition tables are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/result.h"

namespace fw {

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // Copies bytes found at `offset` into the start of `buf`; returns how many were placed.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const = 0;
};

}  // namespace fw
