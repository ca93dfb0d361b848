// The SquashFS reader against images made by mksquashfs and gensquashfs from trees built here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "squashfs/filesystem.h"
#include "support/squashfs_fixture.h"

namespace fw::squashfs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// One row of a listing, holding path and kind; the defaulted equality lets ASSERT_EQ compare whole
// listings in one step.
struct Listed {
  std::string path;
  EntryKind kind;
  bool operator==(const Listed&) const = default;
};

// Lets gtest print a mismatched row readably, with the kind shown as its underlying integer.
void PrintTo(const Listed& e, std::ostream* os) { *os << e.path << " (kind " << static_cast<int>(e.kind) << ")"; }

// The output is deterministic per seed, so each edge-size file gets distinct but repeatable bytes;
// only the low 8 bits of each generator output are kept, which makes the data incompressible.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string text_bytes(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of a compressible text\n";
  s.resize(n);
  return s;
}

// A file of `size` bytes that is zero except for `marker` at the given offsets.
void write_sparse(const fs::path& path, std::uint64_t size, const std::vector<std::uint64_t>& marks) {
  // The file is created empty and then extended by resize_file, so every byte outside the marks is
  // zero; runs of zero blocks are what the writers can store as holes.
  write_file(path, "");
  fs::resize_file(path, size);
  FILE* f = std::fopen(path.c_str(), "r+b");
  // Each mark writes the four bytes "mark" at its offset; the callers keep every offset at least
  // four bytes before the end, so the file size is unchanged.
  for (std::uint64_t at : marks) {
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fputs("mark", f);
  }
  std::fclose(f);
}

// A tree with every kind the writers store from a directory, block-edge sizes, holes, links and
// a directory needing more than one header.
void build_rich_tree(const fs::path& root) {
  write_file(root / "small.txt", "hello\n");
  write_file(root / "empty", "");
  write_file(root / "dir/nested/deep.txt", "deep\n");
  write_file(root / "dir/another", text_bytes(5000));
  write_file(root / "random.bin", random_bytes(300000, 1));
  write_file(root / "text.txt", text_bytes(270000));
  // Sizes sit one below, at and one above 4 KiB and 128 KiB, so a file ends just before, on, or
  // just after a block edge under the 4K variants and the default block size.
  for (std::size_t size : {4095u, 4096u, 4097u, 131072u, 131073u}) {
    write_file(root / ("edge" + std::to_string(size)), random_bytes(size, static_cast<unsigned>(size)));
  }
  // "sparse" has data in its first and last blocks with zeros between; "sparse_end" has data only
  // near the start, so all of its trailing blocks are zero.
  write_sparse(root / "sparse", 1100000, {0, 1099000});
  write_sparse(root / "sparse_end", 600000, {10});
  fs::create_symlink("small.txt", root / "link");
  fs::create_symlink("dir", root / "dirlink");
  // The hard link is listed as a second regular file and must read the same bytes as small.txt.
  fs::create_hard_link(root / "small.txt", root / "dir/hard");
  // A name that is not valid UTF-8; the listing comparison treats paths as raw bytes.
  write_file(root / "bad\xff\xfename", "\xff");
  mkfifo((root / "pipe").c_str(), 0644);
  // Over 256 entries need several headers; the long names make a listing above 8 KiB, which the
  // writers store with an extended directory inode and an index.
  for (int i = 0; i < 700; ++i) {
    // Suffixes run from 1000 to 1699, so every name has the same length and byte order matches
    // numeric order.
    write_file(root / "many" / ("entry_with_a_longer_name_" + std::to_string(1000 + i)), std::to_string(i));
  }
  // A directory with no children, listed but never descended into with results.
  fs::create_directories(root / "emptydir");
}

// The entries the reader should list for `root`: depth-first, names in byte order.
void expected_entries(const fs::path& dir, const std::string& path, std::vector<Listed>& out) {
  std::vector<fs::path> children;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) children.push_back(e.path());
  // Children are sorted by their filename strings, which compares bytes, matching the order the
  // reader is expected to list.
  std::sort(children.begin(), children.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const fs::path& child : children) {
    // The root is special-cased so its children become "/x" and not "//x".
    std::string child_path = (path == "/" ? "/" : path + "/") + child.filename().string();
    // symlink_status does not follow links, so "dirlink" counts as a symlink and is not recursed
    // into, while the hard link counts as a regular file.
    fs::file_type type = fs::symlink_status(child).type();
    // Any type not named here falls back to regular_file; the built tree holds nothing else.
    EntryKind kind = type == fs::file_type::directory ? EntryKind::directory
                     : type == fs::file_type::symlink ? EntryKind::symlink
                     : type == fs::file_type::fifo    ? EntryKind::fifo
                                                      : EntryKind::regular_file;
    out.push_back({child_path, kind});
    if (kind == EntryKind::directory) expected_entries(child, child_path, out);
  }
}

// Prepends `prefix` bytes of 0xA5 and opens at that offset, so the reader must add the start
// offset to every position inside the image; a copy failure is returned as the result's error.
Result<Filesystem> open_image(const std::vector<std::uint8_t>& bytes, std::size_t prefix = 0) {
  std::vector<std::uint8_t> image(prefix, 0xA5);
  image.insert(image.end(), bytes.begin(), bytes.end());
  Result<ImageBuffer> buffer = ImageBuffer::copy_of(image);
  if (!buffer) return std::move(buffer).error();
  return Filesystem::open(std::move(*buffer), prefix);
}

// Reads a whole file in odd-sized pieces, so that reads end inside blocks and cross them.
Result<std::string> read_all(const Filesystem& filesystem, const Entry& entry) {
  Result<FileReader> reader = filesystem.open_file(entry);
  if (!reader) return std::move(reader).error();
  std::string content;
  // The 7001-byte buffer does not divide block sizes evenly; with 128 KiB blocks, 18 reads reach
  // 126018 and the 19th crosses the 131072 boundary.
  std::vector<std::uint8_t> buf(7001);
  for (;;) {
    Result<std::size_t> n = reader->read(buf);
    if (!n) return std::move(n).error();
    // A zero-byte read marks the end of the file; any failed read ends the loop with its error.
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

void expect_matches_tree(const Filesystem& filesystem, const fs::path& root) {
  // The root comes first as "/", followed by the depth-first listing of the tree.
  std::vector<Listed> expected{{"/", EntryKind::directory}};
  expected_entries(root, "/", expected);
  std::vector<Listed> listed;
  for (const Entry& e : filesystem.entries()) listed.push_back({e.path, e.kind});
  ASSERT_EQ(listed, expected);
  for (const Entry& e : filesystem.entries()) {
    if (e.kind != EntryKind::regular_file) continue;
    Result<std::string> content = read_all(filesystem, e);
    ASSERT_TRUE(content.ok()) << e.path << ": " << content.error().text;
    // Entry paths begin with "/", so appending one to the root string gives the source file's
    // path.
    std::vector<std::uint8_t> source = test::read_bytes(root.string() + e.path);
    EXPECT_TRUE(*content == std::string(source.begin(), source.end())) << e.path;
  }
}

// One writer configuration: `gensquashfs` chooses which tool builds the image, and `options` is
// passed to it.
struct Variant {
  const char* name;
  bool gensquashfs;
  std::vector<std::string> options;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class WriterVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(WriterVariants, ListsEveryEntryAndReadsEveryFile) {
  TempDir tree;
  build_rich_tree(tree.path());
  const Variant& v = GetParam();
  std::vector<std::uint8_t> image = v.gensquashfs ? test::gensquashfs_image(tree.path(), v.options)
                                                  : test::mksquashfs_image(tree.path(), v.options);
  // Each image is opened at offset 0 and again behind 1234567 filler bytes.
  for (std::size_t prefix : {std::size_t{0}, std::size_t{1234567}}) {
    Result<Filesystem> filesystem = open_image(image, prefix);
    ASSERT_TRUE(filesystem.ok()) << "prefix " << prefix << ": " << filesystem.error().text;
    expect_matches_tree(*filesystem, tree.path());
  }
}

// The lambda turns each variant's name into its test-name suffix, so the names must be unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Writers, WriterVariants,
    ::testing::Values(
        Variant{"mk_gzip", false, {}}, Variant{"mk_gzip_window9", false, {"-Xwindow-size", "9"}},
        Variant{"mk_xz", false, {"-comp", "xz"}}, Variant{"mk_xz_bcj", false, {"-comp", "xz", "-Xbcj", "x86"}},
        Variant{"mk_zstd", false, {"-comp", "zstd"}}, Variant{"mk_4k", false, {"-b", "4K"}},
        Variant{"mk_1m_zstd", false, {"-comp", "zstd", "-b", "1M"}},
        Variant{"mk_no_fragments", false, {"-no-fragments"}},
        Variant{"mk_always_fragments", false, {"-always-use-fragments"}},
        Variant{"mk_all_raw", false, {"-noI", "-noD", "-noF", "-noX"}},
        Variant{"mk_no_sparse_nopad", false, {"-no-sparse", "-nopad"}},
        Variant{"gen_gzip", true, {"-c", "gzip"}}, Variant{"gen_xz", true, {"-c", "xz"}},
        Variant{"gen_xz_bcj", true, {"-c", "xz", "-X", "x86"}}, Variant{"gen_zstd", true, {"-c", "zstd"}},
        Variant{"gen_4k_no_tail_packing", true, {"-c", "gzip", "-b", "4096", "-T"}},
        Variant{"gen_1m_exportable", true, {"-c", "xz", "-b", "1048576", "-e"}}),
    [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

// An empty tree, built by both writers, must list the root directory alone.
TEST(SquashfsEmpty, EmptyRootListsOnlyTheRoot) {
  TempDir tree;
  for (bool gen : {false, true}) {
    std::vector<std::uint8_t> image =
        gen ? test::gensquashfs_image(tree.path()) : test::mksquashfs_image(tree.path());
    Result<Filesystem> filesystem = open_image(image);
    ASSERT_TRUE(filesystem.ok()) << filesystem.error().text;
    ASSERT_EQ(filesystem->entries().size(), 1u);
    EXPECT_EQ(filesystem->entries()[0].path, "/");
    EXPECT_EQ(filesystem->entries()[0].kind, EntryKind::directory);
  }
}

TEST(SquashfsPackFile, HardLinksDevicesAndSocketsFromAPackFile) {
  TempDir tree;
  write_file(tree.path() / "content", "shared text\n");
  // The pack file describes entries directly, giving kinds a directory tree here cannot easily
  // hold; its "link" line makes /etc/alias a second name for /etc/real, and the device numbers
  // include values above 255.
  std::vector<std::uint8_t> image = test::gensquashfs_pack_image(tree.path(),
                                                                 "dir /etc 0755 0 0\n"
                                                                 "file /etc/real 0644 0 0 content\n"
                                                                 "link /etc/alias 0644 0 0 /etc/real\n"
                                                                 "nod /dev_c 0600 0 0 c 300 70000\n"
                                                                 "nod /dev_b 0600 0 0 b 8 1\n"
                                                                 "pipe /fifo 0644 0 0\n"
                                                                 "sock /sock 0644 0 0\n",
                                                                 {"-c", "zstd"});
  Result<Filesystem> filesystem = open_image(image);
  ASSERT_TRUE(filesystem.ok()) << filesystem.error().text;
  std::map<std::string, EntryKind> kinds;
  std::map<std::string, std::uint32_t> files;
  for (const Entry& e : filesystem->entries()) {
    kinds[e.path] = e.kind;
    if (e.kind == EntryKind::regular_file) {
      files[e.path] = e.file_index;
      Result<std::string> content = read_all(*filesystem, e);
      ASSERT_TRUE(content.ok()) << content.error().text;
      EXPECT_EQ(*content, "shared text\n");
    }
  }
  EXPECT_EQ(kinds["/dev_c"], EntryKind::char_device);
  EXPECT_EQ(kinds["/dev_b"], EntryKind::block_device);
  EXPECT_EQ(kinds["/fifo"], EntryKind::fifo);
  EXPECT_EQ(kinds["/sock"], EntryKind::socket);
  // Only /etc/real and /etc/alias are regular files; the input file "content" is the source of
  // their data and is not itself listed.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["/etc/real"], files["/etc/alias"]);  // one inode, two names
}

// lzo and lz4 blocks are refused one by one: metadata stored compressed stops the open; with the
// tables stored raw the filesystem opens and only compressed data blocks fail to read.
TEST(SquashfsRefusedCompressors, OpenOnlyWithRawMetadataAndFailOnCompressedData) {
  TempDir tree;
  write_file(tree.path() / "small", "tiny\n");
  // "small" is small enough for a fragment, while "big" spans several data blocks.
  write_file(tree.path() / "big", text_bytes(300000));
  for (const char* comp : {"lzo", "lz4", "lzma"}) {
    SCOPED_TRACE(comp);
    Result<Filesystem> compressed = open_image(test::mksquashfs_image(tree.path(), {"-comp", comp}));
    ASSERT_FALSE(compressed.ok());
    EXPECT_EQ(compressed.error().kind, ErrorKind::unsupported);

    // With -noI and -noF the inode and fragment tables are stored raw, but -noD is absent, so data
    // blocks are still compressed.
    Result<Filesystem> raw_tables = open_image(test::mksquashfs_image(tree.path(), {"-comp", comp, "-noI", "-noF"}));
    ASSERT_TRUE(raw_tables.ok()) << raw_tables.error().text;
    for (const Entry& e : raw_tables->entries()) {
      if (e.kind != EntryKind::regular_file) continue;
      Result<std::string> content = read_all(*raw_tables, e);
      if (e.path == "/small") {
        ASSERT_TRUE(content.ok()) << content.error().text;  // its fragment block is stored raw
        EXPECT_EQ(*content, "tiny\n");
      } else {
        ASSERT_FALSE(content.ok());
        EXPECT_EQ(content.error().kind, ErrorKind::unsupported);
      }
    }
  }
}

TEST(SquashfsRefusedCompressors, GensquashfsLz4MetadataFailsTheOpen) {
  TempDir tree;
  write_file(tree.path() / "a", "a");
  Result<Filesystem> filesystem = open_image(test::gensquashfs_image(tree.path(), {"-c", "lz4"}));
  ASSERT_FALSE(filesystem.ok());
  EXPECT_EQ(filesystem.error().kind, ErrorKind::unsupported);
}

TEST(SquashfsOpen, FilesystemStartAtOrBeyondTheImageEndIsAnEarlyEnd) {
  TempDir tree;
  std::vector<std::uint8_t> image = test::mksquashfs_image(tree.path());
  // The start is placed exactly at the end, one byte past it, and 50 bytes before it; each must
  // fail as an early end of data.
  for (std::size_t start : {image.size(), image.size() + 1, image.size() - 50}) {
    Result<ImageBuffer> buffer = ImageBuffer::copy_of(image);
    Result<Filesystem> filesystem = Filesystem::open(std::move(*buffer), start);
    ASSERT_FALSE(filesystem.ok());
    EXPECT_EQ(filesystem.error().kind, ErrorKind::unexpected_eof) << start;
  }
}

TEST(SquashfsOpen, NonFileEntriesGiveNoReader) {
  TempDir tree;
  // The tree holds only the directory "d", so the entries are "/" and "/d", and neither may be
  // opened as a file.
  fs::create_directories(tree.path() / "d");
  Result<Filesystem> filesystem = open_image(test::mksquashfs_image(tree.path()));
  ASSERT_TRUE(filesystem.ok());
  for (const Entry& e : filesystem->entries()) EXPECT_FALSE(filesystem->open_file(e).ok()) << e.path;
}

// A reader keeps reading after its filesystem's handle has moved and the old handle is gone.
TEST(SquashfsReader, ReadsOnAfterTheHandleMoves) {
  TempDir tree;
  const std::string text = text_bytes(300000);  // two full blocks and a fragment tail
  write_file(tree.path() / "big", text);
  // Holding the filesystem in an optional lets the test destroy the original object at a chosen
  // point.
  std::optional<Filesystem> first;
  {
    Result<Filesystem> opened = open_image(test::mksquashfs_image(tree.path()));
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    first.emplace(std::move(*opened));
  }
  // Entry 0 is the root, so entry 1 is "/big".
  Result<FileReader> reader = first->open_file(first->entries().at(1));
  ASSERT_TRUE(reader.ok()) << reader.error().text;
  // The first read of 100000 bytes stops inside the first block, leaving the reader mid-file when
  // the handle moves.
  std::vector<std::uint8_t> buf(100000);
  std::string got;
  Result<std::size_t> n = reader->read(buf);
  ASSERT_TRUE(n.ok());
  got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));

  // After the move and reset, the original object is gone, so the remaining reads must not rely on
  // anything it held.
  Filesystem moved = std::move(*first);
  first.reset();
  for (;;) {
    n = reader->read(buf);
    ASSERT_TRUE(n.ok()) << n.error().text;
    if (*n == 0) break;
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_TRUE(got == text);
  // The moved-to filesystem still lists both the root and "/big".
  EXPECT_EQ(moved.entries().size(), 2u);
}

}  // namespace
}  // namespace fw::squashfs
