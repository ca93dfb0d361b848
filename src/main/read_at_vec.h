// The in-memory positioned reader over the image buffer, used while the partitions are listed.
#pragma once

#include "partition/read_at.h"
#include "util/byte_reader.h"

namespace fw {

class ReadAtVec final : public ReadAt {
 public:
  explicit ReadAtVec(Bytes data) : data_(data) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override;

 private:
  Bytes data_;
};

}  // namespace fw
