// Decoding of one compressed block (data, fragment or metadata) for the filesystem's compressor.
// Which compressors exist, and which of them are decoded or refused, is the compressor table at
// the top of decompressor.cpp.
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
  // A decompressor for the superblock's compressor id; an unsupported error for an id that the
  // compressor table does not list. A listed but refused compressor is accepted here and refused
  // per compressed block, so that raw blocks of such an image still read.
  static Result<Decompressor> create(std::uint16_t compressor_id);

  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;
  ~Decompressor();

  // Produces a block's contents into `out` and returns how many bytes it holds. A raw block is
  // copied; a compressed one is decoded. More output than `out` holds, a truncated or damaged
  // stream and a library failure are all errors, never partial data: invalid_data for a damaged
  // stream, unsupported for a well-formed one asking for what this reader refuses (a refused
  // compressor, an xz filter it does not know, more memory than it allows), and the text says which.
  Result<std::size_t> decode(Bytes stored, bool raw, std::span<std::uint8_t> out);

  struct Contexts;  // library state kept from block to block, created on first use
  struct Codec;     // a row of the compressor table

 private:
  Decompressor(const Codec& codec, std::unique_ptr<Contexts> contexts);
  const Codec* codec_;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace fw::squashfs
