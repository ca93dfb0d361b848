// Block decoding through libdeflate (zlib format), liblzma (.xz streams) and libzstd (one frame).
#include "squashfs/decompressor.h"

#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <string>

namespace fw::squashfs {

namespace {

enum : std::uint16_t { id_gzip = 1, id_lzma = 2, id_lzo = 3, id_xz = 4, id_lz4 = 5, id_zstd = 6 };

// xz blocks of every writer use a dictionary no larger than the 1 MiB block size; the limit keeps
// a forged stream header from asking for gigabytes.
constexpr std::uint64_t xz_memory_limit = std::uint64_t{64} << 20;

Error corrupt(const char* name, std::size_t stored) {
  return Error{ErrorKind::invalid_data,
               std::string("corrupt ") + name + " block of " + std::to_string(stored) + " bytes"};
}

const char* refused_name(std::uint16_t id) {
  switch (id) {
    case id_lzma: return "lzma";
    case id_lzo: return "lzo";
    default: return "lz4";
  }
}

struct DeflateFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct ZstdFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

struct Decompressor::Contexts {
  std::unique_ptr<libdeflate_decompressor, DeflateFree> deflate;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd;
};

Decompressor::Decompressor(std::uint16_t id, std::unique_ptr<Contexts> contexts)
    : id_(id), contexts_(std::move(contexts)) {}
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;
Decompressor::~Decompressor() = default;

Result<Decompressor> Decompressor::create(std::uint16_t compressor_id) {
  if (compressor_id < id_gzip || compressor_id > id_zstd) {
    return Error{ErrorKind::unsupported, "unknown compressor id " + std::to_string(compressor_id)};
  }
  auto contexts = std::make_unique<Contexts>();
  if (compressor_id == id_gzip) {
    contexts->deflate.reset(libdeflate_alloc_decompressor());
    if (!contexts->deflate) return Error{ErrorKind::out_of_memory, "zlib decoder"};
  } else if (compressor_id == id_zstd) {
    contexts->zstd.reset(ZSTD_createDCtx());
    if (!contexts->zstd) return Error{ErrorKind::out_of_memory, "zstd decoder"};
  }
  return Decompressor(compressor_id, std::move(contexts));
}

Result<std::size_t> Decompressor::decode(Bytes stored, bool raw, std::span<std::uint8_t> out) {
  if (raw) {
    if (stored.size() > out.size()) {
      return Error{ErrorKind::invalid_data, "raw block of " + std::to_string(stored.size()) +
                                                " bytes exceeds its capacity " + std::to_string(out.size())};
    }
    if (!stored.empty()) std::memcpy(out.data(), stored.data(), stored.size());
    return stored.size();
  }
  switch (id_) {
    case id_gzip: {
      std::size_t produced = 0;
      libdeflate_result r = libdeflate_zlib_decompress(contexts_->deflate.get(), stored.data(), stored.size(),
                                                       out.data(), out.size(), &produced);
      if (r != LIBDEFLATE_SUCCESS) return corrupt("zlib", stored.size());
      return produced;
    }
    case id_xz: {
      std::uint64_t memlimit = xz_memory_limit;
      std::size_t in_pos = 0, out_pos = 0;
      lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stored.data(), &in_pos, stored.size(),
                                             out.data(), &out_pos, out.size());
      if (r != LZMA_OK) return corrupt("xz", stored.size());
      return out_pos;
    }
    case id_zstd: {
      std::size_t r = ZSTD_decompressDCtx(contexts_->zstd.get(), out.data(), out.size(), stored.data(),
                                          stored.size());
      if (ZSTD_isError(r)) return corrupt("zstd", stored.size());
      return r;
    }
    default:
      return Error{ErrorKind::unsupported,
                   std::string(refused_name(id_)) + "-compressed blocks are not supported"};
  }
}

}  // namespace fw::squashfs
