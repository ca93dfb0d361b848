// CRC-32/ISO-HDLC (the gzip and GPT checksum).
#pragma once

#include <cstdint>

#include "util/byte_reader.h"

namespace fw {

// Continues `crc` over `data`; start with 0.
std::uint32_t crc32(std::uint32_t crc, Bytes data);

}  // namespace fw
