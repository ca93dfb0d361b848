// Test helpers for SquashFS images: temporary source trees and images built from them by
// mksquashfs or gensquashfs at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Helpers for patching images made with raw (-noI) tables, where names and inodes can be found.
// The position of the only occurrence of `needle` in `image`; throws when there is none or several.
std::size_t find_unique(const std::vector<std::uint8_t>& image, std::string_view needle);
// Stores `value` little-endian in `width` bytes at `pos`.
void put_le(std::vector<std::uint8_t>& image, std::size_t pos, std::uint64_t value, unsigned width);
// Reads a little-endian value of `width` bytes at `pos`.
std::uint64_t get_le(const std::vector<std::uint8_t>& image, std::size_t pos, unsigned width);

}  // namespace fw::test
