// Decoding the first gzip member: our own header and trailer checks around libdeflate's raw inflate.
#include "gzip/gzip_member.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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


// The most output `n` bytes of deflate data can describe: a 258-byte match costs at least two bits,
// plus slack for a few stored or empty blocks.
std::uint64_t max_output(std::size_t n) {
  return static_cast<std::uint64_t>(n) * 1032 + 4096;
}

Error out_of_memory() { return Error{ErrorKind::out_of_memory, {}}; }

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct ZStreamDeleter {
  void operator()(z_stream* zs) const { inflateEnd(zs); }
};

// A raw inflate stream of zlib, or out_of_memory.
Result<std::unique_ptr<z_stream, ZStreamDeleter>> raw_inflate_stream(z_stream& zs) {
  zs = z_stream{};
  if (inflateInit2(&zs, -15) != Z_OK) return out_of_memory();
  return std::unique_ptr<z_stream, ZStreamDeleter>(&zs);
}

// libdeflate reports truncated and corrupt data alike; zlib's streaming inflate tells them apart.
Error classify_bad_deflate(Bytes deflate) {
  z_stream zs;
  auto stream = raw_inflate_stream(zs);
  if (!stream) return std::move(stream).error();
  std::uint8_t sink[1 << 16];
  for (;;) {
    // avail_in is 32 bits wide, so large inputs go in slices.
    const auto slice = static_cast<uInt>(std::min<std::size_t>(deflate.size(), 1u << 30));
    zs.next_in = const_cast<Bytef*>(deflate.data());
    zs.avail_in = slice;
    zs.next_out = sink;
    zs.avail_out = sizeof sink;
    int rc = inflate(&zs, Z_NO_FLUSH);
    deflate = deflate.subspan(slice - zs.avail_in);
    if (rc == Z_MEM_ERROR) return out_of_memory();
    // Anything but progress is corruption, including a clean end that libdeflate did not accept.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return corrupt_deflate();
    // All input is used and inflate still wants more (it left output room, or made no progress).
    if (deflate.empty() && (rc == Z_BUF_ERROR || zs.avail_out != 0)) return truncated();
  }
}

struct Inflated {
  ImageBuffer out;
  Bytes rest;  // the input behind the deflate data, where the trailer starts
};

// The first pass: one libdeflate call into a buffer of the guessed size. Nothing when the system
// will not give that much memory or the output does not fit: a guess failing is never an error.
Result<std::optional<Inflated>> inflate_into_guess(Bytes deflate, std::size_t guess) {
  Result<ImageBuffer> out = ImageBuffer::with_capacity(guess);
  if (!out) return std::optional<Inflated>();
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return out_of_memory();
  std::size_t in_used = 0, out_used = 0;
  libdeflate_result rc = libdeflate_deflate_decompress_ex(decompressor.get(), deflate.data(), deflate.size(),
                                                          out->data(), out->capacity(), &in_used, &out_used);
  if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return std::optional<Inflated>();
  if (rc != LIBDEFLATE_SUCCESS) return classify_bad_deflate(deflate);
  out->set_size(out_used);
  return std::optional<Inflated>(Inflated{std::move(*out), deflate.subspan(in_used)});
}

// Streaming inflate with zlib into a buffer that grows as the output arrives, so it asks for no more
// memory than the image needs. `next_input` gives the next input bytes, empty at the end of the input.
template <class NextInput>
Result<Inflated> inflate_streaming(Bytes first_input, NextInput next_input) {
  z_stream zs;
  auto stream = raw_inflate_stream(zs);
  if (!stream) return std::move(stream).error();
  Result<ImageBuffer> out = ImageBuffer::with_capacity(std::size_t{1} << 20);
  if (!out) return std::move(out).error();
  Bytes in = first_input;
  for (;;) {
    if (in.empty()) {
      Result<Bytes> more = next_input();
      if (!more) return std::move(more).error();
      if (more->empty()) return truncated();
      in = *more;
    }
    if (out->size() == out->capacity()) {
      if (Status s = out->grow(); !s) return std::move(s).error();
    }
    // Both counters of zlib are 32 bits wide.
    const auto room = static_cast<uInt>(std::min<std::size_t>(out->capacity() - out->size(), 1u << 30));
    const auto offered = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = offered;
    zs.next_out = out->data() + out->size();
    zs.avail_out = room;
    int rc = inflate(&zs, Z_NO_FLUSH);
    in = in.subspan(offered - zs.avail_in);
    out->set_size(out->size() + (room - zs.avail_out));
    if (rc == Z_STREAM_END) return Inflated{std::move(*out), in};
    if (rc == Z_MEM_ERROR) return out_of_memory();
    if (rc != Z_OK && rc != Z_BUF_ERROR) return corrupt_deflate();
  }
}

// Inflates deflate data held whole in memory. The last four bytes of the input hold the length modulo
// 2^32 when nothing follows the member, so a plausible value there sizes one libdeflate call; when it
// was wrong (bytes follow the member, or the image is 4 GiB or more) the streaming inflate decodes
// the data a second time and finds the size as it goes.
Result<Inflated> inflate_in_memory(Bytes deflate) {
  const std::uint64_t guess = deflate.size() >= trailer_size ? load_le32(deflate.data() + deflate.size() - 4) : 0;
  if (guess <= max_output(deflate.size())) {
    Result<std::optional<Inflated>> first = inflate_into_guess(deflate, static_cast<std::size_t>(guess));
    if (!first) return std::move(first).error();
    if (*first) return std::move(**first);
  }
  return inflate_streaming(deflate, [] { return Result<Bytes>(Bytes()); });
}

// CRC32 and ISIZE: the length is stored modulo 2^32, so images of 4 GiB and more still match.
Status check_trailer(Bytes trailer, const ImageBuffer& out) {
  if (trailer.size() < trailer_size) return truncated();
  if ((compare_checksums && load_le32(trailer.data()) != crc32(0, out.bytes())) ||
      load_le32(trailer.data() + 4) != static_cast<std::uint32_t>(out.size())) {
    return checksum_mismatch();
  }
  return {};
}

// The decoded image once its trailer matches, holding no more memory than it needs.
Result<ImageBuffer> checked_image(Inflated inflated, Bytes trailer) {
  if (Status s = check_trailer(trailer, inflated.out); !s) return std::move(s).error();
  inflated.out.shrink_to_fit();
  return std::move(inflated.out);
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

Result<std::size_t> parse_gzip_header(Bytes data) {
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

Result<ImageBuffer> decode_gzip_member(Bytes compressed) {
  Result<std::size_t> header_size = parse_gzip_header(compressed);
  if (!header_size) return std::move(header_size).error();
  Result<Inflated> inflated = inflate_in_memory(compressed.subspan(*header_size));
  if (!inflated) return std::move(inflated).error();
  const Bytes trailer = inflated->rest;
  return checked_image(std::move(*inflated), trailer);
}

Result<ImageBuffer> decode_gzip_member_from(int fd) {
  // The header is read in pieces until it parses; it is bounded (two text fields and the extra).
  std::vector<std::uint8_t> in;
  Result<std::size_t> header_size = parse_gzip_header(in);
  while (!header_size && header_size.error().kind == ErrorKind::unexpected_eof) {
    if (Status s = read_more_or_truncated(fd, in); !s) return std::move(s).error();
    header_size = parse_gzip_header(in);
  }
  if (!header_size) return std::move(header_size).error();

  std::vector<std::uint8_t> chunk;
  Result<Inflated> inflated = inflate_streaming(Bytes(in).subspan(*header_size), [&]() -> Result<Bytes> {
    chunk.clear();
    Result<std::size_t> n = read_more(fd, chunk);
    if (!n) return std::move(n).error();
    return Bytes(chunk);
  });
  if (!inflated) return std::move(inflated).error();
  // Only the trailer is read beyond the deflate data; whatever follows it is never asked for.
  std::vector<std::uint8_t> trailer(inflated->rest.begin(), inflated->rest.end());
  while (trailer.size() < trailer_size) {
    if (Status s = read_more_or_truncated(fd, trailer); !s) return std::move(s).error();
  }
  return checked_image(std::move(*inflated), trailer);
}

}  // namespace fw
