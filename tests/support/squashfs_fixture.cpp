// Temporary trees and images made by the SquashFS writers, for tests.
#include "support/squashfs_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/run_tool.h"

namespace fw::test {

namespace {

// Caller options are appended after the fixed flags, then the tool is run and the finished image
// is read back as bytes.
std::vector<std::uint8_t> build_image(const std::filesystem::path& out, std::vector<std::string> argv,
                                      const std::vector<std::string>& options) {
  argv.insert(argv.end(), options.begin(), options.end());
  run_checked(argv);
  return read_bytes(out);
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  // With trunc, an existing file is replaced rather than partly overwritten.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A stream that failed to open also fails here, so a missing directory or a permission error
  // throws too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The istreambuf_iterator pair copies every byte unformatted, so an empty file gives an empty
  // vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> mksquashfs_image(const std::filesystem::path& tree,
                                           const std::vector<std::string>& options) {
  // The image is written inside this temporary directory and read by build_image before `out` is
  // destroyed at return.
  TempDir out;
  std::filesystem::path image = out.path() / "image.sqfs";
  // "-processors 1" keeps mksquashfs to one worker, and "-noappend" replaces any existing image
  // instead of adding to it.
  return build_image(image,
                     {"mksquashfs", tree.string(), image.string(), "-noappend", "-all-root", "-quiet",
                      "-no-progress", "-processors", "1"},
                     options);
}

std::vector<std::uint8_t> gensquashfs_image(const std::filesystem::path& tree,
                                            const std::vector<std::string>& options) {
  TempDir out;
  std::filesystem::path image = out.path() / "image.sqfs";
  return build_image(image, {"gensquashfs", "--pack-dir", tree.string(), "--all-root", "--quiet", "--force",
                             "--num-jobs", "1", image.string()},
                     options);
}

std::vector<std::uint8_t> gensquashfs_pack_image(const std::filesystem::path& tree, std::string_view pack_text,
                                                 const std::vector<std::string>& options) {
  TempDir out;
  std::filesystem::path image = out.path() / "image.sqfs";
  // The pack file sits next to the image in the same temporary directory. Unlike
  // gensquashfs_image, no --all-root is passed.
  std::filesystem::path pack = out.path() / "pack.txt";
  write_file(pack, pack_text);
  return build_image(image, {"gensquashfs", "--pack-file", pack.string(), "--pack-dir", tree.string(), "--quiet",
                             "--force", "--num-jobs", "1", image.string()},
                     options);
}

std::size_t find_unique(const std::vector<std::uint8_t>& image, std::string_view needle) {
  std::string_view hay(reinterpret_cast<const char*>(image.data()), image.size());
  std::size_t first = hay.find(needle);
  // The second search starts one byte past the first match, so overlapping hits count too. For
  // example, "aa" in "aaa" is found at 0 and at 1, and this throws.
  if (first == std::string_view::npos || hay.find(needle, first + 1) != std::string_view::npos) {
    throw std::runtime_error("expected exactly one occurrence of " + std::string(needle));
  }
  return first;
}

}  // namespace fw::test
