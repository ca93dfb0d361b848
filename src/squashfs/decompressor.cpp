// Block decoding through zlib (zlib format), liblzma (.xz streams) and libzstd (one frame).
//
// zlib's own inflate is used rather than a faster decoder because it refuses every deflate stream
// that the format forbids (more than 286 literal/length or 30 distance codes, the unused fixed-code
// symbols 286/287 and distances 30/31): such a block is damaged, and the adler32 alone does not
// catch it when the lenient reading happens to produce the recorded output.
#include "squashfs/decompressor.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cstring>
#include <string_view>
#include <string>

namespace fw::squashfs {

namespace {

using Contexts = Decompressor::Contexts;
using DecodeBlock = Result<std::size_t> (*)(Contexts&, Bytes stored, std::span<std::uint8_t> out);

Result<std::size_t> decode_zlib(Contexts& contexts, Bytes stored, std::span<std::uint8_t> out);
Result<std::size_t> decode_xz(Contexts& contexts, Bytes stored, std::span<std::uint8_t> out);
Result<std::size_t> decode_zstd(Contexts& contexts, Bytes stored, std::span<std::uint8_t> out);

}  // namespace

// One row per compressor id that the superblock may name. A row without a decoder is refused
// block by block ("<name>-compressed blocks are not supported").
struct Decompressor::Codec {
  std::uint16_t id;
  const char* name;
  DecodeBlock decode;
};

namespace {

constexpr std::array<Decompressor::Codec, 6> compressors{{
    {1, "gzip", decode_zlib},
    {2, "lzma", nullptr},
    {3, "lzo", nullptr},
    {4, "xz", decode_xz},
    {5, "lz4", nullptr},
    {6, "zstd", decode_zstd},
}};

// xz blocks of every writer use a dictionary no larger than the 1 MiB block size; the limit keeps
// a forged stream header from asking for gigabytes.
constexpr std::uint64_t xz_memory_limit = std::uint64_t{64} << 20;

// Error texts name the stream format and the stored size, e.g. "xz block of 812 bytes".
std::string block_text(const char* format, std::size_t stored) {
  return std::string(format) + " block of " + std::to_string(stored) + " bytes";
}

// A damaged stream; `cause` is the library's word for what is wrong, where it has one.
Error corrupt(const char* format, std::size_t stored, std::string_view cause = {}) {
  std::string text = "corrupt " + block_text(format, stored);
  if (!cause.empty()) text += ": " + std::string(cause);
  return invalid(std::move(text));
}

Error truncated(const char* format, std::size_t stored) {
  return invalid(block_text(format, stored) + " ends before its stream does");
}

Error too_large(const char* format, std::size_t stored, std::size_t capacity) {
  return invalid(block_text(format, stored) + " decodes to more than its capacity of " + std::to_string(capacity) +
                 " bytes");
}

// A well-formed stream asking for something that this reader does not do.
Error refused(const char* format, std::size_t stored, std::string_view what) {
  return Error{ErrorKind::unsupported, block_text(format, stored) + " " + std::string(what)};
}

Error no_memory(const char* format) { return Error{ErrorKind::out_of_memory, std::string(format) + " decoder"}; }

}  // namespace

struct Decompressor::Contexts {
  z_stream zlib{};
  bool zlib_ready = false;
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_DCtx* zstd = nullptr;

  Contexts() = default;
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;
  ~Contexts() {
    if (zlib_ready) inflateEnd(&zlib);
    lzma_end(&xz);
    ZSTD_freeDCtx(zstd);
  }
};

namespace {

Result<std::size_t> decode_zlib(Contexts& contexts, Bytes stored, std::span<std::uint8_t> out) {
  z_stream& z = contexts.zlib;
  // One stream serves every block: a reset keeps its allocations. Contexts lives on the heap, so
  // the stream never moves, as zlib requires after initialisation.
  if (contexts.zlib_ready) {
    inflateReset(&z);
  } else {
    if (inflateInit2(&z, 15) != Z_OK) return no_memory("zlib");
    contexts.zlib_ready = true;
  }
  // Blocks and capacities are at most 1 MiB, well within zlib's unsigned int counts.
  z.next_in = const_cast<Bytef*>(stored.data());
  z.avail_in = static_cast<uInt>(stored.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  switch (r) {
    case Z_STREAM_END: return out.size() - z.avail_out;
    case Z_NEED_DICT: return refused("zlib", stored.size(), "asks for a preset dictionary");
    case Z_MEM_ERROR: return no_memory("zlib");
    case Z_BUF_ERROR:  // no progress: the input ran out, or the output did
      if (z.avail_in == 0) return truncated("zlib", stored.size());
      return too_large("zlib", stored.size(), out.size());
    default: return corrupt("zlib", stored.size(), z.msg != nullptr ? z.msg : "");
  }
}

Result<std::size_t> decode_xz(Contexts& contexts, Bytes stored, std::span<std::uint8_t> out) {
  // One stream serves every block: starting a decoder on it again keeps its allocations (the
  // dictionary among them) when the next block asks for the same sizes.
  lzma_stream& x = contexts.xz;
  lzma_ret r = lzma_stream_decoder(&x, xz_memory_limit, 0);
  if (r != LZMA_OK) return no_memory("xz");
  x.next_in = stored.data();
  x.avail_in = stored.size();
  x.next_out = out.data();
  x.avail_out = out.size();
  // The first call that makes no progress reports LZMA_BUF_ERROR.
  do {
    r = lzma_code(&x, LZMA_FINISH);
  } while (r == LZMA_OK);
  switch (r) {
    case LZMA_STREAM_END: return out.size() - x.avail_out;
    case LZMA_MEMLIMIT_ERROR: {
      std::uint64_t mib = (lzma_memusage(&x) + (std::uint64_t{1} << 20) - 1) >> 20;
      return refused("xz", stored.size(), "needs " + std::to_string(mib) + " MiB to decode, more than the " +
                                              std::to_string(xz_memory_limit >> 20) + " MiB allowed");
    }
    case LZMA_OPTIONS_ERROR:
      return refused("xz", stored.size(), "uses a filter or option that this reader does not decode");
    case LZMA_FORMAT_ERROR: return corrupt("xz", stored.size(), "no xz stream header");
    case LZMA_BUF_ERROR:  // no progress: the input ran out, or the output did
      if (x.avail_in == 0) return truncated("xz", stored.size());
      return too_large("xz", stored.size(), out.size());
    case LZMA_MEM_ERROR: return no_memory("xz");
    default: return corrupt("xz", stored.size());  // damaged data or a check mismatch
  }
}

Result<std::size_t> decode_zstd(Contexts& contexts, Bytes stored, std::span<std::uint8_t> out) {
  if (contexts.zstd == nullptr) {
    contexts.zstd = ZSTD_createDCtx();
    if (contexts.zstd == nullptr) return no_memory("zstd");
  }
  std::size_t r = ZSTD_decompressDCtx(contexts.zstd, out.data(), out.size(), stored.data(), stored.size());
  if (!ZSTD_isError(r)) return r;
  switch (ZSTD_getErrorCode(r)) {
    case ZSTD_error_frameParameter_windowTooLarge:
      return refused("zstd", stored.size(), "asks for a window larger than this reader allows");
    case ZSTD_error_frameParameter_unsupported:
      return refused("zstd", stored.size(), "uses a frame parameter that this reader does not decode");
    case ZSTD_error_dictionary_wrong: return refused("zstd", stored.size(), "needs a dictionary");
    case ZSTD_error_dstSize_tooSmall: return too_large("zstd", stored.size(), out.size());
    case ZSTD_error_srcSize_wrong: return truncated("zstd", stored.size());
    case ZSTD_error_memory_allocation: return no_memory("zstd");
    case ZSTD_error_prefix_unknown: return corrupt("zstd", stored.size(), "no zstd frame header");
    case ZSTD_error_checksum_wrong: return corrupt("zstd", stored.size(), "checksum mismatch");
    case ZSTD_error_corruption_detected: return corrupt("zstd", stored.size());
    default: return corrupt("zstd", stored.size(), ZSTD_getErrorName(r));
  }
}

}  // namespace

Decompressor::Decompressor(const Codec& codec, std::unique_ptr<Contexts> contexts)
    : codec_(&codec), contexts_(std::move(contexts)) {}
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;
Decompressor::~Decompressor() = default;

Result<Decompressor> Decompressor::create(std::uint16_t compressor_id) {
  for (const Codec& codec : compressors) {
    if (codec.id == compressor_id) return Decompressor(codec, std::make_unique<Contexts>());
  }
  return Error{ErrorKind::unsupported, "unknown compressor id " + std::to_string(compressor_id)};
}

Result<std::size_t> Decompressor::decode(Bytes stored, bool raw, std::span<std::uint8_t> out) {
  if (raw) {
    if (stored.size() > out.size()) {
      return invalid("raw block of " + std::to_string(stored.size()) + " bytes exceeds its capacity " +
                     std::to_string(out.size()));
    }
    if (!stored.empty()) std::memcpy(out.data(), stored.data(), stored.size());
    return stored.size();
  }
  if (codec_->decode == nullptr) {
    return Error{ErrorKind::unsupported, std::string(codec_->name) + "-compressed blocks are not supported"};
  }
  return codec_->decode(*contexts_, stored, out);
}

}  // namespace fw::squashfs
