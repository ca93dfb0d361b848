// A SquashFS 4.0 filesystem opened over the image buffer: its entry list and file content readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "squashfs/entry.h"
#include "util/image_buffer.h"
#include "util/result.h"

namespace fw::squashfs {

class FileReader;

class Filesystem {
 public:
  // Opens the filesystem that starts at byte `offset` of `image`; the image moves into the handle.
  static Result<Filesystem> open(ImageBuffer image, std::uint64_t offset);

  Filesystem(Filesystem&&) noexcept;
  Filesystem& operator=(Filesystem&&) noexcept;
  ~Filesystem();

  // Every entry, root first, in depth-first order of the stored directory listings.
  const std::vector<Entry>& entries() const;

  // A reader over a regular-file entry's content; an error when the entry is not a regular file.
  Result<FileReader> open_file(const Entry& entry) const;

  struct State;

 private:
  explicit Filesystem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sequential reader over one regular file's content. It reads through the filesystem's state, which
// stays in place when the Filesystem handle moves; it must not outlive the filesystem itself.
class FileReader {
 public:
  // Reads up to buf.size() bytes; 0 means the end of the content.
  Result<std::size_t> read(std::span<std::uint8_t> buf);
  // The file's size in bytes as recorded in its inode.
  std::uint64_t size() const;

 private:
  friend class Filesystem;
  // Decodes the next data block, hole or fragment tail into chunk_.
  Status next_chunk();

  Filesystem::State* state_ = nullptr;
  std::uint32_t file_index_ = 0;
  std::uint64_t position_ = 0;     // content bytes delivered so far
  std::uint64_t next_block_ = 0;   // index of the next word of the block list
  std::uint64_t disk_pos_ = 0;     // position of the next stored data block
  std::vector<std::uint8_t> chunk_;  // the current block's content, block_size bytes of room
  std::size_t chunk_size_ = 0;     // valid bytes in chunk_
  std::size_t chunk_pos_ = 0;      // bytes of chunk_ already delivered
};

}  // namespace fw::squashfs
