// Little-endian fields in byte images, for building and patching fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fw::test {

// Stores `value` little-endian in `width` bytes at `pos`.
void put_le(std::vector<std::uint8_t>& image, std::size_t pos, std::uint64_t value, unsigned width);
// Reads a little-endian value of `width` bytes at `pos`.
std::uint64_t get_le(const std::vector<std::uint8_t>& image, std::size_t pos, unsigned width);

}  // namespace fw::test
