// Fuzz target: the gzip member decoder, both the in-memory path (libdeflate) and the streaming path
// for pipes and devices (zlib). Every input zlib accepts must decode to zlib's bytes on both paths,
// and every input zlib rejects must fail on the streaming path. (libdeflate decodes a few literal/length
// codes that zlib rejects as invalid, so on such inputs the in-memory path may fail differently, or, in
// fuzzing builds that skip the checksum comparisons, succeed.)
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "gzip/gzip_member.h"

namespace {

enum class Verdict { accepted, rejected, checksum_mismatch, no_verdict };

// zlib's decoding of the first gzip member into `out`. Output is capped so that a bomb cannot
// exhaust memory here; a capped result gives no verdict.
Verdict zlib_first_member(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  constexpr std::size_t cap = std::size_t{64} << 20;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Verdict::no_verdict;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::uint8_t chunk[65536];
  Verdict verdict = Verdict::rejected;
  for (;;) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (rc == Z_STREAM_END) {
      verdict = Verdict::accepted;
      break;
    }
    if (out.size() > cap) {
      verdict = Verdict::no_verdict;
      break;
    }
    if (rc == Z_OK) continue;
    // Fuzzing builds of our reader skip checksum comparisons, so such a refusal is no verdict on it.
    std::string_view msg = zs.msg ? zs.msg : "";
    if (msg == "incorrect data check" || msg == "incorrect length check" || msg == "header crc mismatch") {
      verdict = Verdict::checksum_mismatch;
    }
    break;  // a data error, or truncated input (Z_BUF_ERROR with nothing left)
  }
  inflateEnd(&zs);
  return verdict;
}

// The streaming decoder over the same bytes, served from a memory file through read(2).
fw::Result<fw::ImageBuffer> decode_streaming(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("gzip-input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  fw::Result<fw::ImageBuffer> result = fw::decode_gzip_member_from(fd);
  close(fd);
  return result;
}

bool decodes_to(const fw::Result<fw::ImageBuffer>& ours, const std::vector<std::uint8_t>& reference) {
  return ours.ok() && ours->size() == reference.size() &&
         (reference.empty() || std::memcmp(ours->data(), reference.data(), reference.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (std::size_t{1} << 30)) return 0;  // zlib's avail_in is 32 bits
  fw::Result<fw::ImageBuffer> ours = fw::decode_gzip_member(fw::Bytes(data, size));
  fw::Result<fw::ImageBuffer> streamed = decode_streaming(data, size);
  std::vector<std::uint8_t> reference;
  Verdict verdict = zlib_first_member(data, size, reference);
  if (verdict == Verdict::rejected && streamed.ok()) std::abort();
  if (verdict != Verdict::accepted) return 0;
  // zlib has checked the header CRC, the trailer CRC-32 and the length, so a member it
  // accepts must decode on both paths, to the same bytes. (A name or comment over 65535 bytes
  // is refused by our reader alone; such inputs are far larger than the fuzzer's inputs.)
  if (!decodes_to(ours, reference) || !decodes_to(streamed, reference)) std::abort();
  return 0;
}
