// Decoding the first member of a gzip stream held in memory (RFC 1952).
#pragma once

#include "util/byte_reader.h"
#include "util/image_buffer.h"
#include "util/result.h"

namespace fw {

// Checks the member header at the start of `data` and returns the offset of the deflate data behind
// it; unexpected_eof when `data` ends inside the header.
Result<std::size_t> parse_gzip_header(Bytes data);

// Decodes the first gzip member of `compressed` into a new image buffer, checking its header,
// its CRC-32 and its length; anything after the member's trailer is ignored. The file's last four
// bytes only guess the image's size: out_of_memory means the image itself did not fit.
Result<ImageBuffer> decode_gzip_member(Bytes compressed);

// The same for a descriptor read as a stream (a pipe, a device): it reads only as far as the first
// member's trailer, since what follows may never end.
Result<ImageBuffer> decode_gzip_member_from(int fd);

}  // namespace fw
