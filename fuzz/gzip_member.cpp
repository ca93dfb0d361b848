// Fuzz target: the in-memory gzip member decoder, checked against zlib on every input zlib accepts.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gzip/gzip_member.h"

namespace {

// zlib's decoding of the first gzip member, or nothing when zlib rejects it. Output is capped
// so that a bomb cannot exhaust memory here; a capped result is treated as "no verdict".
bool zlib_first_member(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  constexpr std::size_t cap = std::size_t{64} << 20;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::uint8_t chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (out.size() > cap) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated input
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (std::size_t{1} << 30)) return 0;  // zlib's avail_in is 32 bits
  fw::Result<fw::ImageBuffer> ours = fw::decode_gzip_member(fw::Bytes(data, size));
  std::vector<std::uint8_t> reference;
  if (!zlib_first_member(data, size, reference)) return 0;
  // zlib has checked the header CRC, the trailer CRC-32 and the length, so a member it
  // accepts must decode here too, to the same bytes. (A name or comment over 65535 bytes
  // is refused by our reader alone; such inputs are far larger than the fuzzer's inputs.)
  if (!ours) std::abort();
  if (ours->size() != reference.size()) std::abort();
  if (!reference.empty() && std::memcmp(ours->data(), reference.data(), reference.size()) != 0) std::abort();
  return 0;
}
