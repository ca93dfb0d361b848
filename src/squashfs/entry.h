// One entry of the filesystem's directory tree: its absolute path and what kind of file it is.
#pragma once

#include <cstdint>
#include <string>

namespace fw::squashfs {

enum class EntryKind { regular_file, directory, symlink, char_device, block_device, fifo, socket };

struct Entry {
  std::string path;  // absolute: "/" for the root, names joined by "/"; raw bytes, not always UTF-8
  EntryKind kind;
  std::uint32_t file_index = 0;  // for regular files: index into the filesystem's file descriptions
};

}  // namespace fw::squashfs
