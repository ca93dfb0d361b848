// Decoding of one compressed block (data, fragment or metadata) for the filesystem's compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "util/byte_reader.h"
#include "util/result.h"

namespace fw::squashfs {

class Decompressor {
 public:
  // A decompressor for the superblock's compressor id; an error for ids outside 1..6.
  // Ids 2 (lzma), 3 (lzo) and 5 (lz4) are accepted here and refused per compressed block.
  static Result<Decompressor> create(std::uint16_t compressor_id);

  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;
  ~Decompressor();

  // Produces a block's contents into `out` and returns how many bytes it holds. A raw block is
  // copied; a compressed one is decoded. More output than `out` holds, a truncated or damaged
  // stream and a library failure are all errors, never partial data.
  Result<std::size_t> decode(Bytes stored, bool raw, std::span<std::uint8_t> out);

  struct Contexts;

 private:
  Decompressor(std::uint16_t id, std::unique_ptr<Contexts> contexts);
  std::uint16_t id_;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace fw::squashfs
