// Decoding the first gzip member: our own header and trailer checks around libdeflate's raw inflate.
#include "gzip/gzip_member.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "util/crc32.h"

namespace fw {

namespace {

// RFC 1952 member layout.
constexpr std::uint8_t id1 = 0x1F;
constexpr std::uint8_t id2 = 0x8B;
constexpr std::uint8_t method_deflate = 8;
constexpr std::uint8_t flag_hcrc = 0x02;
constexpr std::uint8_t flag_extra = 0x04;
constexpr std::uint8_t flag_name = 0x08;
constexpr std::uint8_t flag_comment = 0x10;
constexpr std::uint8_t flags_reserved = 0xE0;
constexpr std::size_t fixed_header_size = 10;
constexpr std::size_t trailer_size = 8;
// A file name or comment may hold this many bytes before its closing zero byte.
constexpr std::size_t max_text_field = 65535;

Error truncated() { return Error{ErrorKind::unexpected_eof, {}}; }
Error bad_header() { return Error{ErrorKind::invalid_input, "invalid gzip header"}; }
Error checksum_mismatch() {
  return Error{ErrorKind::invalid_input, "corrupt gzip stream does not have a matching checksum"};
}
Error corrupt_deflate() { return Error{ErrorKind::invalid_input, "corrupt deflate stream"}; }

// Skips a zero-terminated header field (file name or comment) starting at `pos`.
Result<std::size_t> skip_text_field(Bytes data, std::size_t pos) {
  Bytes rest = data.subspan(pos);
  std::size_t window = std::min(rest.size(), max_text_field + 1);
  const std::uint8_t* end = rest.data() + window;
  const std::uint8_t* nul = std::find(rest.data(), end, std::uint8_t{0});
  if (nul != end) return pos + static_cast<std::size_t>(nul - rest.data()) + 1;
  if (window > max_text_field) return Error{ErrorKind::invalid_input, "gzip header field too long"};
  return truncated();
}

// Checks the member header and returns the offset of the deflate data behind it.
Result<std::size_t> parse_header(Bytes data) {
  if (data.size() < fixed_header_size) return truncated();
  // ID1, ID2, CM, FLG; MTIME, XFL and OS are not looked at.
  if (data[0] != id1 || data[1] != id2 || data[2] != method_deflate) return bad_header();
  const std::uint8_t flags = data[3];
  if (flags & flags_reserved) return bad_header();
  std::size_t pos = fixed_header_size;
  if (flags & flag_extra) {
    if (data.size() - pos < 2) return truncated();
    std::size_t xlen = load_le16(data.data() + pos);
    pos += 2;
    if (data.size() - pos < xlen) return truncated();
    pos += xlen;
  }
  for (std::uint8_t field : {flag_name, flag_comment}) {
    if (!(flags & field)) continue;
    Result<std::size_t> next = skip_text_field(data, pos);
    if (!next) return next;
    pos = *next;
  }
  if (flags & flag_hcrc) {
    if (data.size() - pos < 2) return truncated();
    // The header CRC is the low half of the CRC-32 of every header byte before it.
    std::uint32_t crc = crc32(0, data.first(pos));
    if (compare_checksums && load_le16(data.data() + pos) != (crc & 0xFFFF)) return checksum_mismatch();
    pos += 2;
  }
  return pos;
}

// The most output `n` bytes of deflate data can describe: a 258-byte match costs at least two bits,
// plus slack for a few stored or empty blocks.
std::uint64_t max_output(std::size_t n) {
  return static_cast<std::uint64_t>(n) * 1032 + 4096;
}

// The capacity to try after `current` proved too small. The trailer's length is the size modulo
// 2^32 when the file ends with this member's trailer; its next candidate above `current` is tried
// first while it is plausible, otherwise the capacity doubles.
std::size_t next_capacity(std::size_t current, std::uint32_t isize_hint, std::uint64_t limit) {
  constexpr std::uint64_t wrap = std::uint64_t{1} << 32;
  std::uint64_t candidate = isize_hint;
  if (candidate <= current) candidate += ((current - candidate) / wrap + 1) * wrap;
  if (candidate <= limit && candidate <= std::numeric_limits<std::size_t>::max()) {
    return static_cast<std::size_t>(candidate);
  }
  if (current > std::numeric_limits<std::size_t>::max() / 2) return std::numeric_limits<std::size_t>::max();
  return std::max<std::size_t>(current * 2, 1 << 20);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct Inflated {
  ImageBuffer out;
  std::size_t consumed = 0;  // deflate bytes read, so the trailer starts there
};

// libdeflate reports truncated and corrupt data alike; zlib's streaming inflate tells them apart.
Error classify_bad_deflate(Bytes deflate) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return Error{ErrorKind::out_of_memory, {}};
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  std::uint8_t sink[1 << 16];
  std::size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < deflate.size()) {
      // avail_in is 32 bits wide, so large inputs go in slices.
      std::size_t slice = std::min<std::size_t>(deflate.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(deflate.data() + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    zs.next_out = sink;
    zs.avail_out = sizeof sink;
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) return Error{ErrorKind::out_of_memory, {}};
    // Anything but progress is corruption, including a clean end that libdeflate did not accept.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return corrupt_deflate();
    // All input is used and inflate still wants more (it left output room, or made no progress).
    if (zs.avail_in == 0 && fed == deflate.size() && (rc == Z_BUF_ERROR || zs.avail_out != 0)) {
      return truncated();
    }
  }
}

// Inflates the raw deflate data in one libdeflate call, restarting with a larger buffer when the
// output does not fit.
Result<Inflated> inflate_all(Bytes deflate, std::uint32_t isize_hint) {
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return Error{ErrorKind::out_of_memory, {}};
  const std::uint64_t limit = max_output(deflate.size());
  const std::uint64_t first_try = isize_hint <= limit ? isize_hint : std::min<std::uint64_t>(limit, 1 << 20);
  Result<ImageBuffer> out = ImageBuffer::with_capacity(static_cast<std::size_t>(first_try));
  if (!out) return std::move(out).error();
  for (;;) {
    std::size_t in_used = 0, out_used = 0;
    libdeflate_result rc = libdeflate_deflate_decompress_ex(
        decompressor.get(), deflate.data(), deflate.size(), out->data(), out->capacity(), &in_used,
        &out_used);
    if (rc == LIBDEFLATE_SUCCESS) {
      out->set_size(out_used);
      return Inflated{std::move(*out), in_used};
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) return classify_bad_deflate(deflate);
    if (Status s = out->reserve(next_capacity(out->capacity(), isize_hint, limit)); !s) {
      return std::move(s).error();
    }
  }
}

// CRC32 and ISIZE: the length is stored modulo 2^32, so images of 4 GiB and more still match.
Status check_trailer(Bytes trailer, const ImageBuffer& out) {
  if (trailer.size() < trailer_size) return truncated();
  // CRC32 and ISIZE: the length is stored modulo 2^32, so images of 4 GiB and more still match.
  if ((compare_checksums && load_le32(trailer.data()) != crc32(0, out.bytes())) ||
      load_le32(trailer.data() + 4) != static_cast<std::uint32_t>(out.size())) {
    return checksum_mismatch();
  }
  return {};
}

// Appends what one read(2) of `fd` gives to `in`; 0 at the end of the file.
Result<std::size_t> read_more(int fd, std::vector<std::uint8_t>& in) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  const std::size_t old = in.size();
  in.resize(old + chunk);
  ssize_t n;
  do {
    n = read(fd, in.data() + old, chunk);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  in.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n < 0) return os_error(err);
  return static_cast<std::size_t>(n);
}

// Like read_more, but the end of the file is a truncation.
Status read_more_or_truncated(int fd, std::vector<std::uint8_t>& in) {
  Result<std::size_t> n = read_more(fd, in);
  if (!n) return std::move(n).error();
  if (*n == 0) return truncated();
  return {};
}

}  // namespace

Result<ImageBuffer> decode_gzip_member(Bytes compressed) {
  Result<std::size_t> header_size = parse_header(compressed);
  if (!header_size) return std::move(header_size).error();
  Bytes deflate = compressed.subspan(*header_size);
  // The last four bytes of the file hold the length when nothing follows the member: a hint only.
  std::uint32_t isize_hint =
      deflate.size() >= trailer_size ? load_le32(deflate.data() + deflate.size() - 4) : 0;
  Result<Inflated> inflated = inflate_all(deflate, isize_hint);
  if (!inflated) return std::move(inflated).error();
  if (Status s = check_trailer(deflate.subspan(inflated->consumed), inflated->out); !s) return std::move(s).error();
  return std::move(inflated->out);
}

Result<ImageBuffer> decode_gzip_member_from(int fd) {
  // The header is read in pieces until it parses; it is bounded (two text fields and the extra).
  std::vector<std::uint8_t> in;
  Result<std::size_t> header_size = parse_header(in);
  while (!header_size && header_size.error().kind == ErrorKind::unexpected_eof) {
    if (Status s = read_more_or_truncated(fd, in); !s) return std::move(s).error();
    header_size = parse_header(in);
  }
  if (!header_size) return std::move(header_size).error();

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return Error{ErrorKind::out_of_memory, {}};
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  Result<ImageBuffer> out = ImageBuffer::with_capacity(std::size_t{1} << 20);
  if (!out) return out;
  std::size_t used = *header_size;  // bytes of `in` taken by the header and by inflate
  for (;;) {
    if (used == in.size()) {
      in.clear();
      used = 0;
      if (Status s = read_more_or_truncated(fd, in); !s) return std::move(s).error();
    }
    if (out->size() == out->capacity()) {
      if (out->capacity() > std::numeric_limits<std::size_t>::max() / 2) return Error{ErrorKind::out_of_memory, {}};
      if (Status s = out->reserve(out->capacity() * 2); !s) return std::move(s).error();
    }
    // Both sides fit zlib's 32-bit counters: `in` holds at most a header and one read.
    const auto room = static_cast<uInt>(std::min<std::size_t>(out->capacity() - out->size(), 1u << 30));
    zs.next_in = in.data() + used;
    zs.avail_in = static_cast<uInt>(in.size() - used);
    zs.next_out = out->data() + out->size();
    zs.avail_out = room;
    int rc = inflate(&zs, Z_NO_FLUSH);
    used = in.size() - zs.avail_in;
    out->set_size(out->size() + (room - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) return Error{ErrorKind::out_of_memory, {}};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return corrupt_deflate();
  }
  // Only the trailer is read beyond the deflate data; whatever follows it is never asked for.
  while (in.size() - used < trailer_size) {
    if (Status s = read_more_or_truncated(fd, in); !s) return std::move(s).error();
  }
  if (Status s = check_trailer(Bytes(in).subspan(used), *out); !s) return std::move(s).error();
  return std::move(*out);
}

}  // namespace fw
