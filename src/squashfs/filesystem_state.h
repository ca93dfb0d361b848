// What an open filesystem holds: the image, the decoded inode table, the fragment table, the entry
// list and the cache of the last decoded fragment block.
#pragma once

#include <cstdint>
#include <vector>

#include "squashfs/decompressor.h"
#include "squashfs/filesystem.h"
#include "squashfs/inode.h"
#include "squashfs/metadata_table.h"
#include "squashfs/superblock.h"

namespace fw::squashfs {

struct Filesystem::State {
  State(ImageBuffer image_in, Decompressor decompressor_in)
      : image(std::move(image_in)), decompressor(std::move(decompressor_in)) {}

  // The decoded fragment block `index`; stays valid until the next call.
  Result<Bytes> fragment_block(std::uint32_t index);

  ImageBuffer image;
  Bytes fs;  // the filesystem: bytes_used bytes of the image from its first byte
  Superblock superblock;
  Decompressor decompressor;
  MetadataTable inode_table;  // block lists of regular files are read from here
  std::vector<std::uint8_t> fragment_table;  // 16-byte records
  std::vector<FileLayout> files;
  std::vector<Entry> entries;

  // Many small files share one fragment block, so the last one decoded is kept.
  std::uint32_t cached_fragment = no_fragment;
  std::vector<std::uint8_t> fragment_data;
};

}  // namespace fw::squashfs
