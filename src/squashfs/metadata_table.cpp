// Metadata block decoding and whole-table reading with reference resolution.
#include "squashfs/metadata_table.h"

#include <algorithm>
#include <string>

namespace fw::squashfs {

Result<MetadataBlock> read_metadata_block(Bytes fs, std::uint64_t pos, std::uint64_t end,
                                          Decompressor& decompressor) {
  // Clamping to `end` makes every bounds check below also keep the block inside its own table; min
  // keeps an `end` beyond the buffer from reaching past fs.
  Bytes bounded = fs.first(static_cast<std::size_t>(std::min<std::uint64_t>(end, fs.size())));
  std::optional<Bytes> header = checked_subspan(bounded, pos, 2);
  if (!header) return invalid("metadata block header at " + std::to_string(pos) + " lies beyond its table");
  std::uint16_t word = load_le16(header->data());
  // The low 15 bits give the stored length. A stored block of 0 bytes, or one longer than the 8192
  // bytes it may decode to, is rejected before any decoding.
  std::uint16_t length = word & 0x7FFF;
  bool raw = (word & 0x8000) != 0;  // the bit marks a block stored uncompressed
  if (length == 0 || length > metadata_block_size) {
    return invalid("metadata block at " + std::to_string(pos) + " has stored length " + std::to_string(length));
  }
  std::optional<Bytes> payload = checked_subspan(bounded, pos + 2, length);
  if (!payload) {
    return invalid("metadata block at " + std::to_string(pos) + " of length " + std::to_string(length) +
                   " runs past its table's end " + std::to_string(end));
  }
  MetadataBlock block;
  // The output has exactly the maximum decoded size, so decode has no room to produce more than
  // 8192 bytes; it is then shrunk to what was produced.
  block.data.resize(metadata_block_size);
  Result<std::size_t> produced = decompressor.decode(*payload, raw, block.data);
  if (!produced) {
    Error e = std::move(produced).error();
    e.text = "metadata block at " + std::to_string(pos) + ": " + e.text;
    return e;
  }
  // Rejecting an empty block keeps every block's data non-empty, so consecutive data_offset values
  // in a table differ and locate's ranges are never empty.
  if (*produced == 0) return invalid("metadata block at " + std::to_string(pos) + " decodes to nothing");
  block.data.resize(*produced);
  // Since length is at least 1, next is at least pos + 3, which bounds the loop in
  // MetadataTable::read.
  block.next = pos + 2 + length;
  return block;
}

Result<MetadataTable> MetadataTable::read(Bytes fs, std::uint64_t start, std::uint64_t end,
                                          Decompressor& decompressor) {
  MetadataTable table;
  std::uint64_t pos = start;
  // Each block advances pos by at least 3 bytes, so the loop is bounded by the table's length.
  while (pos < end) {
    // Every block is bounded by `end`, so the loop finishes only with pos exactly at `end` or with
    // an error; a start at or past `end` yields an empty table.
    Result<MetadataBlock> block = read_metadata_block(fs, pos, end, decompressor);
    if (!block) return std::move(block).error();
    // Both fields grow with each block, which locate's binary search relies on. Example: a first
    // block of 3000 stored bytes decoding to 8192 records {0, 0}, and the next records {3002,
    // 8192}.
    table.blocks_.push_back({pos - start, table.data_.size()});
    table.data_.insert(table.data_.end(), block->data.begin(), block->data.end());
    pos = block->next;
  }
  return table;
}

Result<std::size_t> MetadataTable::locate(std::uint64_t block, std::uint64_t offset) const {
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), block,
                             [](const BlockStart& b, std::uint64_t v) { return b.relative_pos < v; });
  if (it == blocks_.end() || it->relative_pos != block) {
    return invalid("metadata reference names block " + std::to_string(block) + ", which is no block start");
  }
  std::size_t block_end = (it + 1 == blocks_.end()) ? data_.size() : (it + 1)->data_offset;
  // For the last block, the end is the buffer's size. Example: a last block holding 100 decoded
  // bytes accepts offsets 0..99 only.
  if (offset >= metadata_block_size || offset >= block_end - it->data_offset) {
    return invalid("metadata reference offset " + std::to_string(offset) + " lies outside block " +
                   std::to_string(block));
  }
  return it->data_offset + static_cast<std::size_t>(offset);
}

Result<std::size_t> MetadataTable::locate(std::uint64_t reference) const {
  // Bits 16..47 hold the block position and the low 16 bits the offset; any bit above 47 is
  // rejected rather than dropped.
  if ((reference >> 48) != 0) {
    return invalid("metadata reference " + std::to_string(reference) + " has bits above 48 set");
  }
  return locate(reference >> 16, reference & 0xFFFF);
}

}  // namespace fw::squashfs
