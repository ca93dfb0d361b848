// CRC-32/ISO-HDLC (the gzip and GPT checksum).
#pragma once

#include <cstdint>

#include "util/byte_reader.h"

namespace fw {

// Continues `crc` over `data`; start with 0.
std::uint32_t crc32(std::uint32_t crc, Bytes data);

// Whether stored checksums are compared. Fuzzing builds (FWREPORT_FUZZING) skip the comparisons
// so that mutated inputs reach the checks behind them; every other build compares.
#ifdef FWREPORT_FUZZING
inline constexpr bool compare_checksums = false;
#else
inline constexpr bool compare_checksums = true;
#endif

}  // namespace fw
