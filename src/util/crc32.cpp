// CRC-32 through libdeflate (bench/README.md has how it compares with zlib's).
#include "util/crc32.h"

#include <libdeflate.h>

namespace fw {

std::uint32_t crc32(std::uint32_t crc, Bytes data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace fw
