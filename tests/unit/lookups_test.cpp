// The three look-ups over an opened filesystem: exact path match, regular files only, UTF-8 text.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/lookups.h"
#include "squashfs/filesystem.h"
#include "support/squashfs_fixture.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using test::write_file;

squashfs::Filesystem open_image(const std::vector<std::uint8_t>& bytes) {
  Result<ImageBuffer> buffer = ImageBuffer::copy_of(bytes);
  Result<squashfs::Filesystem> filesystem = squashfs::Filesystem::open(std::move(*buffer), 0);
  if (!filesystem) throw std::runtime_error(filesystem.error().text);
  return std::move(*filesystem);
}

const squashfs::Filesystem& talvo_filesystem() {
  static const squashfs::Filesystem filesystem = [] {
    test::TempDir tree;
    const fs::path talvo = tree.path() / "lib/talvo";
    write_file(talvo / "release", "v2024.1\n");
    write_file(talvo / "empty", "");
    write_file(talvo / "ff", "\xff");
    write_file(talvo / "cut_last", "abc\xe2\x82");
    write_file(talvo / "bom_nul", std::string("\xEF\xBB\xBF x\0y \r\n", 10));
    write_file(talvo / "big", std::string(300000, 'z'));
    fs::create_hard_link(talvo / "release", talvo / "hard");
    fs::create_symlink("release", talvo / "link");
    fs::create_symlink(".", talvo / "dirlink");
    write_file(tree.path() / "etc\xff/openwrt_release", "hidden\n");
    return open_image(test::mksquashfs_image(tree.path()));
  }();
  return filesystem;
}

struct Case {
  const char* path;
  std::optional<std::string> text;
  bool exists;
};

// The path, quoted and escaped, names the case (it may be empty or not UTF-8).
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.path)); }

class Lookups : public ::testing::TestWithParam<Case> {};

TEST_P(Lookups, TextAndExistence) {
  const Case& c = GetParam();
  EXPECT_EQ(read_file_to_string(talvo_filesystem(), c.path), c.text);
  EXPECT_EQ(file_exists(talvo_filesystem(), c.path), c.exists);
  EXPECT_EQ(get_filereader(talvo_filesystem(), c.path).has_value(), c.exists);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Lookups,
    ::testing::Values(Case{"/lib/talvo/release", "v2024.1\n", true},
                      Case{"/lib/talvo/hard", "v2024.1\n", true},
                      Case{"/lib/talvo/empty", "", true},
                      Case{"/lib/talvo/bom_nul", std::string("\xEF\xBB\xBF x\0y \r\n", 10), true},
                      Case{"/lib/talvo/big", std::string(300000, 'z'), true},
                      // Not UTF-8: present as a file, absent as text.
                      Case{"/lib/talvo/ff", std::nullopt, true},
                      Case{"/lib/talvo/cut_last", std::nullopt, true},
                      // Other kinds and paths that only resemble a file's path.
                      Case{"/lib/talvo", std::nullopt, false},
                      Case{"/", std::nullopt, false},
                      Case{"/lib/talvo/link", std::nullopt, false},
                      Case{"/lib/talvo/dirlink/release", std::nullopt, false},
                      Case{"/lib/talvo/release/", std::nullopt, false},
                      Case{"/lib//talvo/release", std::nullopt, false},
                      Case{"lib/talvo/release", std::nullopt, false},
                      Case{"/lib/talvo/Release", std::nullopt, false},
                      Case{"/lib/talvo/./release", std::nullopt, false},
                      Case{"", std::nullopt, false},
                      Case{"/etc/openwrt_release", std::nullopt, false}));

TEST(LookupsReader, ReadsToTheEndThenDeliversNothing) {
  std::optional<squashfs::FileReader> reader = get_filereader(talvo_filesystem(), "/lib/talvo/release");
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->size(), 8u);
  std::vector<std::uint8_t> buf(3);
  std::string got;
  for (;;) {
    Result<std::size_t> n = reader->read(buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, "v2024.1\n");
  Result<std::size_t> again = reader->read(buf);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
}

// A damaged listing can name one path several times: the first regular file wins, and an earlier
// entry of another kind does not stop the search.
TEST(LookupsDuplicates, FirstRegularFileInListOrderWins) {
  test::TempDir tree;
  write_file(tree.path() / "dupa/inside", "in");
  write_file(tree.path() / "dupb", "first");
  write_file(tree.path() / "dupc", "second");
  std::vector<std::uint8_t> image = test::mksquashfs_image(tree.path(), {"-noI"});
  // The names live in the raw directory table; both files are renamed to the directory's name.
  image.at(test::find_unique(image, "dupb") + 3) = 'a';
  image.at(test::find_unique(image, "dupc") + 3) = 'a';
  squashfs::Filesystem filesystem = open_image(image);
  EXPECT_EQ(read_file_to_string(filesystem, "/dupa"), "first");
  EXPECT_TRUE(file_exists(filesystem, "/dupa"));
}

// Data blocks compressed with a method the reader refuses: the file exists, its text is absent.
TEST(LookupsRefusedCompression, FileExistsButHasNoText) {
  test::TempDir tree;
  write_file(tree.path() / "lib/talvo/release", std::string(200000, 'r'));
  squashfs::Filesystem filesystem = open_image(test::mksquashfs_image(tree.path(), {"-comp", "lz4", "-noI", "-noF"}));
  EXPECT_TRUE(file_exists(filesystem, "/lib/talvo/release"));
  EXPECT_EQ(read_file_to_string(filesystem, "/lib/talvo/release"), std::nullopt);
}

}  // namespace
}  // namespace fw
