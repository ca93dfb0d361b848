// Lookup table reading: pointer list checks, then each listed block on its own.
#include "squashfs/lookup_table.h"

#include <string>

#include "squashfs/metadata_table.h"

namespace fw::squashfs {

Result<std::uint64_t> first_lookup_pointer(Bytes fs, std::uint64_t list_pos) {
  std::optional<Bytes> word = checked_subspan(fs, list_pos, 8);
  if (!word) return invalid("pointer list at " + std::to_string(list_pos) + " lies beyond bytes_used");
  return load_le64(word->data());
}

Result<std::vector<std::uint8_t>> read_lookup_table(Bytes fs, std::uint64_t list_pos, std::uint64_t count,
                                                    std::uint32_t record_size, Decompressor& decompressor) {
  // count <= 2^32 and record_size <= 16, so the product cannot overflow.
  std::uint64_t total = count * record_size;
  std::uint64_t block_count = total / metadata_block_size + (total % metadata_block_size != 0);
  // Checked before anything is allocated: the list itself must lie below bytes_used.
  std::optional<Bytes> list = checked_subspan(fs, list_pos, block_count * 8);
  if (!list) {
    return invalid("pointer list of " + std::to_string(block_count) + " blocks at " + std::to_string(list_pos) +
                   " lies beyond bytes_used");
  }
  std::vector<std::uint8_t> records;
  std::uint64_t min_pos = 0;
  for (std::uint64_t i = 0; i < block_count; ++i) {
    std::uint64_t pos = load_le64(list->data() + i * 8);
    // Blocks lie before their list, in order and without overlap, so together they decode to
    // no more than the bytes before the list can hold.
    if (pos < min_pos || pos >= list_pos) {
      return invalid("lookup table block pointer " + std::to_string(pos) + " is out of order or not before its list at " +
                     std::to_string(list_pos));
    }
    Result<MetadataBlock> block = read_metadata_block(fs, pos, list_pos, decompressor);
    if (!block) return std::move(block).error();
    std::uint64_t expected = (i + 1 < block_count) ? metadata_block_size : total - i * metadata_block_size;
    if (block->data.size() != expected) {
      return invalid("lookup table block " + std::to_string(i) + " decodes to " +
                     std::to_string(block->data.size()) + " bytes instead of " + std::to_string(expected));
    }
    records.insert(records.end(), block->data.begin(), block->data.end());
    min_pos = block->next;
  }
  return records;
}

}  // namespace fw::squashfs
