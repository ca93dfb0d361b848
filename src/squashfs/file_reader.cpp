// Sequential reading of a regular file: data blocks in order (holes read as zeros), then the
// fragment tail.
#include <algorithm>
#include <cstring>
#include <string>

#include "squashfs/filesystem.h"
#include "squashfs/filesystem_state.h"

namespace fw::squashfs {

namespace {

constexpr std::uint32_t block_raw_bit = 1u << 24;  // set: the block is stored uncompressed
constexpr std::uint32_t block_length_mask = 0xFFFFFF;

// The stored bytes of the data or fragment block that size word `word` places at `pos`.
Result<Bytes> stored_block(const Filesystem::State& st, std::uint64_t pos, std::uint32_t word) {
  std::uint32_t length = word & block_length_mask;
  if ((word & ~(block_raw_bit | block_length_mask)) != 0 || length == 0 || length > st.superblock.block_size) {
    return invalid("block size word " + std::to_string(word) + " is malformed");
  }
  std::optional<Bytes> stored = checked_subspan(st.fs, pos, length);
  if (!stored) {
    return invalid("block of " + std::to_string(length) + " bytes at " + std::to_string(pos) +
                   " lies beyond bytes_used");
  }
  return *stored;
}

// Reads the data block of size word `word` at `pos` into `out`; it must decode to exactly `want` bytes.
Status read_block(Filesystem::State& st, std::uint64_t pos, std::uint32_t word, std::size_t want,
                  std::span<std::uint8_t> out) {
  Result<Bytes> stored = stored_block(st, pos, word);
  if (!stored) return std::move(stored).error();
  Result<std::size_t> produced = st.decompressor.decode(*stored, (word & block_raw_bit) != 0, out);
  if (!produced) return std::move(produced).error();
  if (*produced != want) {
    return invalid("block at " + std::to_string(pos) + " decodes to " + std::to_string(*produced) +
                   " bytes instead of " + std::to_string(want));
  }
  return {};
}

}  // namespace

Result<Bytes> Filesystem::State::fragment_block(std::uint32_t index) {
  if (index == cached_fragment) return Bytes(fragment_data);
  if (std::uint64_t{index} * 16 + 16 > fragment_table.size()) {
    return invalid("fragment index " + std::to_string(index) + " lies beyond the fragment table");
  }
  const std::uint8_t* record = fragment_table.data() + std::size_t{index} * 16;
  std::uint64_t pos = load_le64(record);
  std::uint32_t word = load_le32(record + 8);
  Result<Bytes> stored = stored_block(*this, pos, word);
  if (!stored) return std::move(stored).error();
  cached_fragment = no_fragment;  // invalid until the new block is in place
  // A fragment block holds up to block_size bytes; its exact length is not recorded.
  fragment_data.resize(superblock.block_size);
  Result<std::size_t> produced = decompressor.decode(*stored, (word & block_raw_bit) != 0, fragment_data);
  if (!produced) return std::move(produced).error();
  fragment_data.resize(*produced);
  cached_fragment = index;
  return Bytes(fragment_data);
}

std::uint64_t FileReader::size() const { return state_->files[file_index_].size; }

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buf) {
  const FileLayout& file = state_->files[file_index_];
  if (!file.fault.empty()) return invalid(file.fault);
  if (position_ >= file.size || buf.empty()) return std::size_t{0};
  if (chunk_pos_ == chunk_size_) {
    if (Status s = next_chunk(); !s) return std::move(s).error();
  }
  std::size_t n = std::min(buf.size(), chunk_size_ - chunk_pos_);
  std::memcpy(buf.data(), chunk_.data() + chunk_pos_, n);
  chunk_pos_ += n;
  position_ += n;
  return n;
}

Status FileReader::next_chunk() {
  Filesystem::State& st = *state_;
  const FileLayout& file = st.files[file_index_];
  std::uint64_t left = file.size - position_;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(st.superblock.block_size, left));
  if (chunk_.size() < st.superblock.block_size) chunk_.resize(st.superblock.block_size);
  chunk_pos_ = 0;
  chunk_size_ = 0;
  if (next_block_ < file.block_count) {
    std::uint32_t word = load_le32(st.inode_table.data().data() + file.block_list + next_block_ * 4);
    ++next_block_;
    if (word == 0) {  // a hole: no stored bytes, reads as zeros
      std::memset(chunk_.data(), 0, want);
    } else {
      if (Status s = read_block(st, disk_pos_, word, want, chunk_); !s) return s;
      disk_pos_ += word & block_length_mask;
    }
    chunk_size_ = want;
    return {};
  }
  if (file.fragment == no_fragment) return invalid("file content ends before its size");
  Result<Bytes> block = st.fragment_block(file.fragment);
  if (!block) return std::move(block).error();
  // Every block before the tail delivered block_size bytes, so `left` is the size modulo block_size;
  // the tail must lie inside the decoded block, which holds at most block_size bytes.
  std::optional<Bytes> tail = checked_subspan(*block, file.frag_offset, left);
  if (!tail) {
    return invalid("tail of " + std::to_string(left) + " bytes at offset " + std::to_string(file.frag_offset) +
                   " lies outside fragment block " + std::to_string(file.fragment));
  }
  std::memcpy(chunk_.data(), tail->data(), tail->size());
  chunk_size_ = tail->size();
  return {};
}

}  // namespace fw::squashfs
