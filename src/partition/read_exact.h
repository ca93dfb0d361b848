// Filling a whole destination through the positioned-read interface.
#pragma once

#include <cstdint>
#include <span>

#include "partition/read_at.h"
#include "util/result.h"

namespace fw {

// Reads exactly `buf.size()` bytes at `offset`: short counts continue where they stopped, an
// interrupted read is repeated, a zero count is an unexpected end of data, any other error is
// returned unchanged. An empty destination makes no call.
Status read_exact(const ReadAt& reader, std::uint64_t offset, std::span<std::uint8_t> buf);

}  // namespace fw
