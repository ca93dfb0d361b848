// Test helpers for SquashFS images: temporary source trees and images built from them by
// mksquashfs or gensquashfs at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/little_endian.h"
#include "support/scratch.h"

namespace fw::test {

// Writes `content` to `path`, creating the parent directories.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a file.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Packs `tree` with mksquashfs (-noappend -all-root -quiet -no-progress, then `options`) and
// returns the image. Throws std::runtime_error when mksquashfs fails.
std::vector<std::uint8_t> mksquashfs_image(const std::filesystem::path& tree,
                                           const std::vector<std::string>& options = {});

// Packs `tree` with gensquashfs (--pack-dir, --all-root, then `options`, e.g. {"-c", "zstd"}).
std::vector<std::uint8_t> gensquashfs_image(const std::filesystem::path& tree,
                                            const std::vector<std::string>& options = {});

// Packs a gensquashfs pack file (`pack_text`) whose file lines read from `tree`.
std::vector<std::uint8_t> gensquashfs_pack_image(const std::filesystem::path& tree, std::string_view pack_text,
                                                 const std::vector<std::string>& options = {});

// Byte offsets of the superblock fields that tests patch.
namespace squashfs_superblock {
enum : std::size_t { sb_inodes = 4, sb_block_size = 12, sb_fragments = 16, sb_compressor = 20, sb_block_log = 22,
                     sb_no_ids = 26, sb_major = 28, sb_minor = 30, sb_root_inode = 32, sb_bytes_used = 40,
                     sb_id_table = 48, sb_inode_table = 64, sb_directory_table = 72, sb_fragment_table = 80 };
}  // namespace squashfs_superblock

// Helpers for patching images made with raw (-noI) tables, where names and inodes can be found.
// The position of the only occurrence of `needle` in `image`; throws when there is none or several.
std::size_t find_unique(const std::vector<std::uint8_t>& image, std::string_view needle);

}  // namespace fw::test
