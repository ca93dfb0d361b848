// CRC-32 through libdeflate, which is an order of magnitude faster than zlib's on this machine kind.
#include "util/crc32.h"

#include <libdeflate.h>

namespace fw {

std::uint32_t crc32(std::uint32_t crc, Bytes data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace fw
