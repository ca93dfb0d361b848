// Little-endian fields in byte images.
#include "support/little_endian.h"

namespace fw::test {

void put_le(std::vector<std::uint8_t>& image, std::size_t pos, std::uint64_t value, unsigned width) {
  // Byte i receives bits 8i to 8i+7, so 0x1234 in width 2 becomes 34 12. at() throws
  // std::out_of_range if the field runs past the end.
  for (unsigned i = 0; i < width; ++i) image.at(pos + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le(const std::vector<std::uint8_t>& image, std::size_t pos, unsigned width) {
  std::uint64_t value = 0;
  // At most 8 bytes fit; bytes past `width` are not read.
  for (unsigned i = 0; i < width; ++i) value |= std::uint64_t{image.at(pos + i)} << (8 * i);
  return value;
}

}  // namespace fw::test
