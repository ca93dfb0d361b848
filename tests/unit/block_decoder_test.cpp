// Block decoding: deflate streams that the format forbids are refused like any damaged block, and
// every failure says its cause (damaged, truncated, too large, or a refused parameter).
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/lookups.h"
#include "squashfs/decompressor.h"
#include "squashfs/filesystem.h"
#include "support/squashfs_fixture.h"

namespace fw::squashfs {
namespace {

using ByteVec = std::vector<std::uint8_t>;

enum : std::uint16_t { gzip_id = 1, xz_id = 4, zstd_id = 6 };

// Writes a deflate bit stream: fields least significant bit first, Huffman codes most significant
// bit first, as the format packs them.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  void code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) put((code >> i) & 1);
  }
  void align() { used_ = (used_ + 7) / 8 * 8; }
  ByteVec bytes() const { return out_; }

 private:
  void put(std::uint32_t bit) {
    if (used_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(bit << (used_ % 8));
    ++used_;
  }
  ByteVec out_;
  std::size_t used_ = 0;
};

// The fixed literal/length code, symbols 0..287.
void fixed_symbol(BitWriter& w, std::uint32_t sym) {
  if (sym < 144) w.code(0x30 + sym, 8);
  else if (sym < 256) w.code(0x190 + sym - 144, 9);
  else if (sym < 280) w.code(sym - 256, 7);
  else w.code(0xC0 + sym - 280, 8);
}

// A final fixed-code block: 'a', then `matches` copies of 258 bytes at distance 1, then what
// `tail` writes, then the end of block.
ByteVec fixed_block(int matches, const std::function<void(BitWriter&)>& tail) {
  BitWriter w;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed codes
  fixed_symbol(w, 'a');
  for (int i = 0; i < matches; ++i) {
    fixed_symbol(w, 285);  // length 258
    w.code(0, 5);          // distance 1
  }
  tail(w);
  fixed_symbol(w, 256);
  return w.bytes();
}

// A dynamic-code block declaring `litlen` literal/length and `dist` distance code lengths, of
// which literal 'a' and end of block have length 1 and the first distance code length 1 (a lone
// distance code may be incomplete). It holds one 'a' when `holds_a` is set, then ends.
void dynamic_block(BitWriter& w, int litlen, int dist, bool final, bool holds_a) {
  w.bits(final ? 1 : 0, 1);
  w.bits(2, 2);  // dynamic codes
  w.bits(static_cast<std::uint32_t>(litlen - 257), 5);
  w.bits(static_cast<std::uint32_t>(dist - 1), 5);
  // Code length codes in their stored order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: only 0
  // and 1 are used, each with a one-bit code (0 -> "0", 1 -> "1").
  w.bits(18 - 4, 4);
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int sym : order) w.bits(sym == 0 || sym == 1 ? 1 : 0, 3);
  for (int i = 0; i < litlen; ++i) w.code(i == 'a' || i == 256 ? 1 : 0, 1);
  for (int i = 0; i < dist; ++i) w.code(i == 0 ? 1 : 0, 1);
  if (holds_a) w.code(0, 1);  // 'a': the lower of the two symbols gets code 0
  w.code(1, 1);               // end of block
}

ByteVec dynamic_block(int litlen, int dist) {
  BitWriter w;
  dynamic_block(w, litlen, dist, true, true);
  return w.bytes();
}

// A zlib stream header: deflate with a 32 KiB window, no preset dictionary.
ByteVec zlib_header() {
  ByteVec out;
  out.reserve(64);
  out.push_back(0x78);
  out.push_back(0x01);
  return out;
}

// Wraps a raw deflate stream as a zlib stream whose adler32 is that of `produced`.
ByteVec zlib_wrap(const ByteVec& deflate, const ByteVec& produced) {
  ByteVec out = zlib_header();
  out.insert(out.end(), deflate.begin(), deflate.end());
  uLong sum = adler32(adler32(0, nullptr, 0), produced.data(), static_cast<uInt>(produced.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  return out;
}

// What libdeflate, which tolerates the forbidden codes, makes of a raw deflate stream; fails the
// test when it refuses it, since the stream would then show no leniency at all.
ByteVec lenient_output(const ByteVec& deflate) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ByteVec out(1 << 16);
  std::size_t produced = 0;
  libdeflate_result r = libdeflate_deflate_decompress(d, deflate.data(), deflate.size(), out.data(), out.size(),
                                                      &produced);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  out.resize(produced);
  return out;
}

ByteVec zlib_compress(const ByteVec& data) {
  ByteVec out(compressBound(data.size()));
  uLongf size = out.size();
  EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

ByteVec text(std::size_t n) {
  ByteVec v;
  while (v.size() < n) {
    std::string line = "entry " + std::to_string(v.size()) + " of a squashfs block\n";
    v.insert(v.end(), line.begin(), line.end());
  }
  v.resize(n);
  return v;
}

Result<std::size_t> decode(std::uint16_t id, const ByteVec& stored, std::size_t capacity = 1 << 16) {
  Result<Decompressor> d = Decompressor::create(id);
  EXPECT_TRUE(d.ok());
  ByteVec out(capacity);
  return d->decode(stored, false, out);
}

struct Forged {
  const char* name;
  std::function<ByteVec()> deflate;
  const char* zlib_cause;
};

void PrintTo(const Forged& f, std::ostream* os) { *os << f.name; }

class ForbiddenDeflate : public ::testing::TestWithParam<Forged> {};

// Each stream is accepted by a lenient decoder with a matching adler32, and refused here as a
// damaged block.
TEST_P(ForbiddenDeflate, IsACorruptBlock) {
  ByteVec deflate = GetParam().deflate();
  ByteVec block = zlib_wrap(deflate, lenient_output(deflate));
  Result<std::size_t> r = decode(gzip_id, block);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(r.error().text, "corrupt zlib block of " + std::to_string(block.size()) + " bytes: " +
                                GetParam().zlib_cause);
}

// A fixed-code block using length symbol `sym` (with distance 1) after one literal.
ByteVec fixed_with_length_symbol(std::uint32_t sym) {
  return fixed_block(0, [sym](BitWriter& w) {
    fixed_symbol(w, sym);
    w.code(0, 5);
  });
}

// A fixed-code block copying 3 bytes with distance code `dist` (extra bits zero). The lenient
// reading of codes 30 and 31 reaches beyond 24 KiB, so that much output comes first.
ByteVec fixed_with_distance_code(std::uint32_t dist) {
  return fixed_block(127, [dist](BitWriter& w) {
    fixed_symbol(w, 257);
    w.code(dist, 5);
    w.bits(0, 14);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ForbiddenDeflate,
    ::testing::Values(
        Forged{"fixed_symbol_286", [] { return fixed_with_length_symbol(286); }, "invalid literal/length code"},
        Forged{"fixed_symbol_287", [] { return fixed_with_length_symbol(287); }, "invalid literal/length code"},
        Forged{"fixed_distance_30", [] { return fixed_with_distance_code(30); }, "invalid distance code"},
        Forged{"fixed_distance_31", [] { return fixed_with_distance_code(31); }, "invalid distance code"},
        Forged{"dynamic_287_litlen_codes", [] { return dynamic_block(287, 1); },
               "too many length or distance symbols"},
        Forged{"dynamic_288_litlen_codes", [] { return dynamic_block(288, 1); },
               "too many length or distance symbols"},
        Forged{"dynamic_31_distance_codes", [] { return dynamic_block(257, 31); },
               "too many length or distance symbols"},
        Forged{"dynamic_32_distance_codes", [] { return dynamic_block(257, 32); },
               "too many length or distance symbols"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ForbiddenDeflateControl, TheSameBuilderWithAllowedCountsDecodes) {
  ByteVec deflate = dynamic_block(286, 30);
  ByteVec block = zlib_wrap(deflate, ByteVec{'a'});
  Result<std::size_t> r = decode(gzip_id, block);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, 1u);
}

// Forged or patched blocks of each compressor, one per cause a failure can have.
ByteVec xz_compress(const ByteVec& data) {
  ByteVec out(lzma_stream_buffer_bound(data.size()));
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), out.data(), &size,
                                    out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// Rewrites the LZMA2 filter flags (id 0x21, one property byte) in the first xz block header and
// mends the header's CRC32.
ByteVec xz_with_filter(std::uint8_t id, std::uint8_t dictionary_code) {
  ByteVec xz = xz_compress(text(5000));
  std::size_t header = 12, header_size = (std::size_t{xz[header]} + 1) * 4;
  std::size_t crc_at = header + header_size - 4;
  for (std::size_t i = header + 2; i + 2 < crc_at; ++i) {
    if (xz[i] == 0x21 && xz[i + 1] == 1) {
      xz[i] = id;
      xz[i + 2] = dictionary_code;
      std::uint32_t crc = lzma_crc32(xz.data() + header, header_size - 4, 0);
      for (unsigned k = 0; k < 4; ++k) xz[crc_at + k] = static_cast<std::uint8_t>(crc >> (8 * k));
      return xz;
    }
  }
  ADD_FAILURE() << "no LZMA2 filter flags in the block header";
  return xz;
}

ByteVec zstd_compress(const ByteVec& data, bool checksum) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ByteVec out(ZSTD_compressBound(data.size()));
  std::size_t size = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// A zstd frame header with descriptor `fhd` and then `rest`, followed by one empty last raw block.
ByteVec zstd_frame(std::uint8_t fhd, ByteVec rest) {
  ByteVec frame{0x28, 0xB5, 0x2F, 0xFD, fhd};
  frame.insert(frame.end(), rest.begin(), rest.end());
  frame.insert(frame.end(), {0x01, 0x00, 0x00});
  return frame;
}

ByteVec cut(ByteVec v, std::size_t drop) {
  v.resize(v.size() - drop);
  return v;
}

ByteVec flipped(ByteVec v, std::size_t at) {
  v[at] ^= 0x5A;
  return v;
}

ByteVec flipped_last(ByteVec v) { return flipped(v, v.size() - 1); }

struct Cause {
  const char* name;
  std::uint16_t id;
  std::function<ByteVec()> block;
  std::size_t capacity;
  ErrorKind kind;
  const char* text;  // after "<format> block of N bytes" (or before it, for "corrupt ")
};

void PrintTo(const Cause& c, std::ostream* os) { *os << c.name; }

class DecodeFailure : public ::testing::TestWithParam<Cause> {};

TEST_P(DecodeFailure, SaysItsCause) {
  const Cause& c = GetParam();
  ByteVec block = c.block();
  Result<std::size_t> r = decode(c.id, block, c.capacity);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, c.kind);
  std::string format = c.id == gzip_id ? "zlib" : c.id == xz_id ? "xz" : "zstd";
  std::string what = format + " block of " + std::to_string(block.size()) + " bytes";
  std::string expected = c.text;
  expected = expected.starts_with("corrupt") ? "corrupt " + what + expected.substr(7) : what + " " + expected;
  EXPECT_EQ(r.error().text, expected);
}

constexpr std::size_t big = 1 << 16;
const ErrorKind damaged = ErrorKind::invalid_data;
const ErrorKind refused = ErrorKind::unsupported;

INSTANTIATE_TEST_SUITE_P(
    Blocks, DecodeFailure,
    ::testing::Values(
        Cause{"zlib_bad_header", gzip_id, [] { return flipped(zlib_compress(text(3000)), 1); }, big, damaged,
              "corrupt: incorrect header check"},
        Cause{"zlib_bad_adler32", gzip_id, [] { return flipped_last(zlib_compress(text(3000))); }, big, damaged,
              "corrupt: incorrect data check"},
        Cause{"zlib_truncated", gzip_id, [] { return cut(zlib_compress(text(3000)), 6); }, big, damaged,
              "ends before its stream does"},
        Cause{"zlib_too_large", gzip_id, [] { return zlib_compress(text(3000)); }, 2999, damaged,
              "decodes to more than its capacity of 2999 bytes"},
        Cause{"zlib_preset_dictionary", gzip_id, [] { return ByteVec{0x78, 0x20, 0, 0, 0, 1, 3, 0}; }, big, refused,
              "asks for a preset dictionary"},
        Cause{"xz_no_stream_header", xz_id, [] { return flipped(xz_compress(text(3000)), 0); }, big, damaged,
              "corrupt: no xz stream header"},
        Cause{"xz_damaged", xz_id, [] { return flipped(xz_compress(text(3000)), 40); }, big, damaged, "corrupt"},
        Cause{"xz_truncated", xz_id, [] { return cut(xz_compress(text(3000)), 20); }, big, damaged,
              "ends before its stream does"},
        Cause{"xz_too_large", xz_id, [] { return xz_compress(text(3000)); }, 2999, damaged,
              "decodes to more than its capacity of 2999 bytes"},
        Cause{"xz_memory_over_limit", xz_id, [] { return xz_with_filter(0x21, 40); }, big, refused,
              "needs 4097 MiB to decode, more than the 64 MiB allowed"},
        Cause{"xz_unknown_filter", xz_id, [] { return xz_with_filter(0x20, 0); }, big, refused,
              "uses a filter or option that this reader does not decode"},
        Cause{"zstd_no_frame_header", zstd_id, [] { return flipped(zstd_compress(text(3000), false), 0); }, big,
              damaged, "corrupt: no zstd frame header"},
        Cause{"zstd_checksum", zstd_id, [] { return flipped_last(zstd_compress(text(3000), true)); }, big, damaged,
              "corrupt: checksum mismatch"},
        Cause{"zstd_truncated", zstd_id, [] { return cut(zstd_compress(text(3000), false), 5); }, big, damaged,
              "ends before its stream does"},
        Cause{"zstd_too_large", zstd_id, [] { return zstd_compress(text(3000), false); }, 2999, damaged,
              "decodes to more than its capacity of 2999 bytes"},
        // Window descriptor exponent 22: a 4 GiB window.
        Cause{"zstd_window_too_large", zstd_id, [] { return zstd_frame(0x00, {22 << 3}); }, big, refused,
              "asks for a window larger than this reader allows"},
        Cause{"zstd_reserved_bit", zstd_id, [] { return zstd_frame(0x08, {0}); }, big, refused,
              "uses a frame parameter that this reader does not decode"},
        Cause{"zstd_dictionary", zstd_id, [] { return zstd_frame(0x01, {0, 7}); }, big, refused,
              "needs a dictionary"}),
    [](const auto& p) { return std::string(p.param.name); });

// Each real block decodes whole, so the failures above come from the damage alone.
TEST(RealBlocks, DecodeWhole) {
  ByteVec data = text(3000);
  for (auto [id, block] : {std::pair{gzip_id, zlib_compress(data)}, std::pair{xz_id, xz_compress(data)},
                           std::pair{zstd_id, zstd_compress(data, true)}}) {
    Result<Decompressor> d = Decompressor::create(id);
    ASSERT_TRUE(d.ok());
    ByteVec out(data.size());
    Result<std::size_t> r = d->decode(block, false, out);
    ASSERT_TRUE(r.ok()) << id << ": " << r.error().text;
    EXPECT_EQ(out, data) << id;
  }
}

TEST(CompressorTable, RefusedCompressorsOpenAndReadRawBlocksOnly) {
  for (auto [id, name] : {std::pair{2, "lzma"}, std::pair{3, "lzo"}, std::pair{5, "lz4"}}) {
    Result<Decompressor> d = Decompressor::create(static_cast<std::uint16_t>(id));
    ASSERT_TRUE(d.ok()) << name;
    ByteVec stored{'r', 'a', 'w'}, out(8);
    Result<std::size_t> raw = d->decode(stored, true, out);
    ASSERT_TRUE(raw.ok()) << name;
    EXPECT_EQ(*raw, 3u);
    Result<std::size_t> compressed = d->decode(stored, false, out);
    ASSERT_FALSE(compressed.ok()) << name;
    EXPECT_EQ(compressed.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(compressed.error().text, std::string(name) + "-compressed blocks are not supported");
  }
  for (std::uint16_t id : {std::uint16_t{0}, std::uint16_t{7}, std::uint16_t{0xFFFF}}) {
    Result<Decompressor> d = Decompressor::create(id);
    ASSERT_FALSE(d.ok()) << id;
    EXPECT_EQ(d.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(d.error().text, "unknown compressor id " + std::to_string(id));
  }
}

// A zlib stream for `content`; with `forbidden` it begins with an empty block declaring 287
// literal/length codes and an empty stored block (which aligns what follows to a byte), then
// zlib's own deflate data and adler32. A lenient decoder reads both to `content`.
ByteVec zlib_stream(const ByteVec& content, bool forbidden) {
  ByteVec compressed = zlib_compress(content);
  if (!forbidden) return compressed;
  BitWriter w;
  dynamic_block(w, 287, 1, false, false);
  w.bits(0, 1);  // not final
  w.bits(0, 2);  // stored
  w.align();
  w.bits(0xFFFF0000, 32);  // length 0 and its complement
  ByteVec out = zlib_header();
  ByteVec prefix = w.bytes();
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), compressed.begin() + 2, compressed.end());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ByteVec check(content.size());
  EXPECT_EQ(libdeflate_zlib_decompress(d, out.data(), out.size(), check.data(), check.size(), nullptr),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(check, content);
  return out;
}

// Stores `content` at `pos` as a zlib stream in place of `length` raw bytes: the stream is
// padded to that length, which a stream's end leaves unread.
void store_compressed(ByteVec& image, std::size_t pos, std::size_t length, bool forbidden) {
  ByteVec content(image.begin() + static_cast<std::ptrdiff_t>(pos),
                  image.begin() + static_cast<std::ptrdiff_t>(pos + length));
  ByteVec stream = zlib_stream(content, forbidden);
  ASSERT_LE(stream.size(), length);
  auto at = image.begin() + static_cast<std::ptrdiff_t>(pos);
  std::fill(at, at + static_cast<std::ptrdiff_t>(length), 0);
  std::copy(stream.begin(), stream.end(), at);
}

Result<Filesystem> open_bytes(const ByteVec& bytes) {
  Result<ImageBuffer> buffer = ImageBuffer::copy_of(bytes);
  if (!buffer) return std::move(buffer).error();
  return Filesystem::open(std::move(*buffer), 0);
}

// A gzip image with its inode table (-noI) and data (-noD) stored raw, so that one block can be
// swapped for a stream built here. The file "victim" fills one block exactly; the many small
// files make the first inode-table block a full one.
struct RawImage {
  ByteVec image;
  ByteVec content = text(131072);
  RawImage() {
    test::TempDir tree;
    test::write_file(tree.path() / "victim", std::string(content.begin(), content.end()));
    for (int i = 0; i < 300; ++i) test::write_file(tree.path() / "many" / std::to_string(i), "x");
    image = test::mksquashfs_image(tree.path(), {"-noI", "-noD", "-no-fragments"});
  }
};

const RawImage& raw_image() {
  static const RawImage r;
  return r;
}

// The first inode-table block is rewritten as a compressed block; its stored length stays.
TEST(ForbiddenDeflateInImage, MetadataBlockFailsTheOpen) {
  for (bool forbidden : {false, true}) {
    SCOPED_TRACE(forbidden);
    ByteVec image = raw_image().image;
    auto table = static_cast<std::size_t>(test::get_le(image, 64, 8));
    auto word = static_cast<std::uint16_t>(test::get_le(image, table, 2));
    ASSERT_NE(word & 0x8000, 0) << "the inode table block is not raw";
    store_compressed(image, table + 2, word & 0x7FFF, forbidden);
    test::put_le(image, table, word & 0x7FFF, 2);
    Result<Filesystem> filesystem = open_bytes(image);
    if (!forbidden) {
      ASSERT_TRUE(filesystem.ok()) << filesystem.error().text;
      continue;
    }
    ASSERT_FALSE(filesystem.ok());
    EXPECT_EQ(filesystem.error().kind, ErrorKind::invalid_data);
    EXPECT_NE(filesystem.error().text.find("corrupt zlib block"), std::string::npos) << filesystem.error().text;
  }
}

// The file's one data block is rewritten as a compressed block: its size word loses the raw bit.
TEST(ForbiddenDeflateInImage, DataBlockLeavesTheTextAbsent) {
  for (bool forbidden : {false, true}) {
    SCOPED_TRACE(forbidden);
    ByteVec image = raw_image().image;
    const ByteVec& content = raw_image().content;
    std::size_t data = test::find_unique(image, std::string_view(reinterpret_cast<const char*>(content.data()), 200));
    // The inode's file size, then its one size word: raw (bit 24) and 131072 bytes long.
    std::size_t word = test::find_unique(image, std::string_view("\x00\x00\x02\x00\x00\x00\x02\x01", 8)) + 4;
    store_compressed(image, data, content.size(), forbidden);
    test::put_le(image, word, 131072, 4);
    Result<Filesystem> filesystem = open_bytes(image);
    ASSERT_TRUE(filesystem.ok()) << filesystem.error().text;
    std::optional<std::string> text = read_file_to_string(*filesystem, "/victim");
    if (forbidden) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, std::string(content.begin(), content.end()));
    }
  }
}

}  // namespace
}  // namespace fw::squashfs
