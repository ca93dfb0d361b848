// Damaged images: a valid image with one field patched must fail to open cleanly, or, where only a
// file's content description is damaged, open with that file present but unreadable.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/lookups.h"
#include "squashfs/filesystem.h"
#include "support/squashfs_fixture.h"
#include "util/utf8.h"

namespace fw::squashfs {
namespace {

using test::get_le;
using test::put_le;

using namespace test::squashfs_superblock;

// One gzip image with raw inode, directory and id tables (-noI), so that names and inodes can be
// found and patched. The inode table is a single block, so an entry's inode lies at the table
// start + 2 + the entry's offset field.
struct Base {
  // The bytes of one image built from the tree below; tests copy them before patching.
  std::vector<std::uint8_t> image;

  // At 200000 bytes, "blocky" needs two 131072-byte data blocks and so has a block list, while
  // "victim_file" is small enough for a fragment. The two subdirectories serve the directory cycle
  // rows, and the dangling symlink gives a symlink inode to patch.
  Base() {
    test::TempDir tree;
    test::write_file(tree.path() / "blocky", std::string(200000, 'b'));
    test::write_file(tree.path() / "sub_dir_a/xx", "x");
    test::write_file(tree.path() / "sub_dir_b/yy", "y");
    test::write_file(tree.path() / "victim_file", "hello\n");
    std::filesystem::create_symlink("missing_target", tree.path() / "zlink");
    image = test::mksquashfs_image(tree.path(), {"-noI"});
  }

  // Reads a little-endian superblock field of `width` bytes at offset `field`.
  std::uint64_t sb(std::size_t field, unsigned width) const { return get_le(image, field, width); }
  // find_unique finds the one place where the name occurs; this works because -noI leaves the
  // directory table uncompressed.
  std::size_t name(std::string_view n) const { return test::find_unique(image, n); }
  // Where the directory entry of `n` starts (its fields precede the name).
  std::size_t entry(std::string_view n) const { return name(n) - 8; }
  // The entry's first field is its offset within the inode block. If the table starts at 1000 and
  // that offset is 40, the inode lies at 1000 + 2 + 40 = 1042, where the 2 skips the block's
  // length header.
  std::size_t inode(std::string_view n) const {
    return static_cast<std::size_t>(sb(sb_inode_table, 8)) + 2 + static_cast<std::size_t>(get_le(image, entry(n), 2));
  }
  // The low 16 bits of the root reference give the inode's offset within its metadata block.
  // Writing this value into an entry makes that entry point at the root.
  std::uint64_t root_offset() const { return sb(sb_root_inode, 8) & 0xFFFF; }
};

// A function-local static is built on first use and then shared by all tests, so mksquashfs runs
// at most once per process.
const Base& base() {
  static const Base b;
  return b;
}

// Copies the bytes into an ImageBuffer, passes on a copy failure as it is, and opens the
// filesystem at offset 0.
Result<Filesystem> open_bytes(const std::vector<std::uint8_t>& bytes) {
  Result<ImageBuffer> buffer = ImageBuffer::copy_of(bytes);
  if (!buffer) return std::move(buffer).error();
  return Filesystem::open(std::move(*buffer), 0);
}

// One row per patch: the patch, the expected error kind and a fragment of the expected text.
struct Damage {
  const char* name;
  // Receives the test's private copy of the image plus the unpatched base, so offsets can be found
  // before any byte changes.
  std::function<void(std::vector<std::uint8_t>&, const Base&)> patch;
  ErrorKind kind;
  // A piece of the error text that only the rule this row is aimed at produces.
  const char* text;
};

// Lets gtest print a failing row by its name instead of dumping the functor.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

TEST(SquashfsDamage, BaseImageOpens) {
  Result<Filesystem> filesystem = open_bytes(base().image);
  ASSERT_TRUE(filesystem.ok()) << filesystem.error().text;
  EXPECT_EQ(read_file_to_string(*filesystem, "/victim_file"), "hello\n");
  // Bit 0x8000 in the inode table's first block header marks the block as stored uncompressed,
  // which is what lets inode() find raw inode bytes to patch.
  EXPECT_EQ(get_le(base().image, static_cast<std::size_t>(base().sb(sb_inode_table, 8)), 2) & 0x8000, 0x8000u);
}

class OpenFails : public ::testing::TestWithParam<Damage> {};

// Each row patches a fresh copy of the shared image, so no row sees another row's damage.
TEST_P(OpenFails, WithACleanError) {
  std::vector<std::uint8_t> image = base().image;
  GetParam().patch(image, base());
  Result<Filesystem> filesystem = open_bytes(image);
  ASSERT_FALSE(filesystem.ok());
  EXPECT_EQ(filesystem.error().kind, GetParam().kind) << filesystem.error().text;
  EXPECT_NE(filesystem.error().text.find(GetParam().text), std::string::npos) << filesystem.error().text;
}

using Img = std::vector<std::uint8_t>;
constexpr ErrorKind bad = ErrorKind::invalid_data;

// Worked numbers from the rows: 95 is one byte below the 96-byte superblock. 0xFFFFFFFF fragment
// entries at 16 bytes each need 2^36 bytes, or 8388608 blocks of 8192. Two fragments need 32 bytes
// where the one-entry block holds 16. The two cycle rows point an entry at an inode that is
// already reachable by another path.
INSTANTIATE_TEST_SUITE_P(
    Patched, OpenFails,
    ::testing::Values(
        // Superblock
        Damage{"magic", [](Img& i, const Base&) { i[0] = 'x'; }, bad, "no SquashFS magic"},
        Damage{"version_3", [](Img& i, const Base&) { put_le(i, sb_major, 3, 2); }, ErrorKind::unsupported, "version 3.0 is not 4.0"},
        Damage{"version_4_1", [](Img& i, const Base&) { put_le(i, sb_minor, 1, 2); }, ErrorKind::unsupported, "version 4.1 is not 4.0"},
        Damage{"block_size_not_block_log", [](Img& i, const Base&) { put_le(i, sb_block_size, 4096, 4); }, bad, "block_size 4096 does not match block_log"},
        Damage{"block_log_11", [](Img& i, const Base&) { put_le(i, sb_block_log, 11, 2); put_le(i, sb_block_size, 2048, 4); }, bad, "block_log 11 is outside 12..20"},
        Damage{"block_log_21", [](Img& i, const Base&) { put_le(i, sb_block_log, 21, 2); put_le(i, sb_block_size, 1u << 21, 4); }, bad, "block_log 21 is outside 12..20"},
        Damage{"compressor_0", [](Img& i, const Base&) { put_le(i, sb_compressor, 0, 2); }, ErrorKind::unsupported, "unknown compressor id 0"},
        Damage{"compressor_7", [](Img& i, const Base&) { put_le(i, sb_compressor, 7, 2); }, ErrorKind::unsupported, "unknown compressor id 7"},
        Damage{"bytes_used_below_superblock", [](Img& i, const Base&) { put_le(i, sb_bytes_used, 95, 8); }, bad, "bytes_used 95 is smaller than the superblock"},
        Damage{"bytes_used_past_image", [](Img& i, const Base&) { put_le(i, sb_bytes_used, i.size() + 1, 8); }, ErrorKind::unexpected_eof, "bytes left in the image"},
        Damage{"bytes_used_huge", [](Img& i, const Base&) { put_le(i, sb_bytes_used, ~0ull, 8); }, ErrorKind::unexpected_eof, "bytes_used 18446744073709551615 exceeds"},
        Damage{"image_cut_short", [](Img& i, const Base& b) { i.resize(static_cast<std::size_t>(b.sb(sb_bytes_used, 8)) - 1); }, ErrorKind::unexpected_eof, "bytes left in the image"},
        Damage{"inode_table_after_directory_table", [](Img& i, const Base& b) { put_le(i, sb_inode_table, b.sb(sb_directory_table, 8), 8); }, bad, "is not below directory_table_start"},
        Damage{"inode_table_in_superblock", [](Img& i, const Base&) { put_le(i, sb_inode_table, 10, 8); }, bad, "inode_table_start 10 lies inside the superblock"},
        Damage{"directory_table_past_bytes_used", [](Img& i, const Base& b) { put_le(i, sb_directory_table, b.sb(sb_bytes_used, 8), 8); }, bad, "is not below bytes_used"},
        Damage{"id_table_absent", [](Img& i, const Base&) { put_le(i, sb_id_table, ~0ull, 8); }, bad, "id_table_start 18446744073709551615 is not below bytes_used"},
        Damage{"fragment_table_absent", [](Img& i, const Base&) { put_le(i, sb_fragment_table, ~0ull, 8); }, bad, "1 fragments but no fragment table"},
        Damage{"fragment_count_huge", [](Img& i, const Base&) { put_le(i, sb_fragments, 0xFFFFFFFF, 4); }, bad, "pointer list of 8388608 blocks"},
        Damage{"fragment_count_two", [](Img& i, const Base&) { put_le(i, sb_fragments, 2, 4); }, bad, "lookup table block 0 decodes to 16 bytes instead of 32"},
        Damage{"id_count_zero", [](Img& i, const Base&) { put_le(i, sb_no_ids, 0, 2); }, bad, "is not below the id count 0"},
        Damage{"inode_count_one", [](Img& i, const Base&) { put_le(i, sb_inodes, 1, 4); }, bad, "is outside 1..1"},
        Damage{"root_reference_high_bits", [](Img& i, const Base& b) { put_le(i, sb_root_inode, b.sb(sb_root_inode, 8) | (1ull << 50), 8); }, bad, "has bits above 48 set"},
        Damage{"root_reference_offset_outside_block", [](Img& i, const Base&) { put_le(i, sb_root_inode, 0x1FFF, 8); }, bad, "offset 8191 lies outside block 0"},
        Damage{"root_reference_not_a_block_start", [](Img& i, const Base&) { put_le(i, sb_root_inode, 1ull << 16, 8); }, bad, "names block 1, which is no block start"},
        Damage{"root_is_a_file", [](Img& i, const Base& b) { put_le(i, sb_root_inode, get_le(i, b.entry("victim_file"), 2), 8); }, bad, "root inode has type 2, not a directory"},
        // Metadata blocks
        Damage{"inode_block_length_zero", [](Img& i, const Base& b) { put_le(i, static_cast<std::size_t>(b.sb(sb_inode_table, 8)), 0x8000, 2); }, bad, "has stored length 0"},
        Damage{"inode_block_too_long", [](Img& i, const Base& b) { put_le(i, static_cast<std::size_t>(b.sb(sb_inode_table, 8)), 0x8000 | 8193, 2); }, bad, "has stored length 8193"},
        Damage{"inode_block_claims_compression", [](Img& i, const Base& b) {
                 // Clearing 0x8000 keeps the length but marks the raw block as compressed, so the
                 // gzip decoder is handed plain bytes and fails.
                 std::size_t at = static_cast<std::size_t>(b.sb(sb_inode_table, 8));
                 put_le(i, at, get_le(i, at, 2) & 0x7FFF, 2); }, bad, "zlib"},
        Damage{"directory_block_overruns_table", [](Img& i, const Base& b) {
                 std::size_t at = static_cast<std::size_t>(b.sb(sb_directory_table, 8));
                 // One byte more than stored makes the first directory block claim a byte beyond
                 // its table's end.
                 put_le(i, at, get_le(i, at, 2) + 1, 2); }, bad, "runs past its table's end"},
        // Inodes
        Damage{"inode_type_15", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file"), 15, 2); }, bad, "type 15 is outside 1..14"},
        Damage{"inode_type_0", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file"), 0, 2); }, bad, "type 0 is outside 1..14"},
        Damage{"inode_type_differs_from_entry", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file"), 6, 2); }, bad, "has type 2 but its inode has type 6"},
        Damage{"inode_uid_index", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 4, 1, 2); }, bad, "uid/gid index 1/0 is not below"},
        Damage{"inode_gid_index", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 6, 9, 2); }, bad, "uid/gid index 0/9 is not below"},
        Damage{"inode_number_zero", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 12, 0, 4); }, bad, "inode number 0 is outside"},
        Damage{"symlink_target_too_long", [](Img& i, const Base& b) { put_le(i, b.inode("zlink") + 20, 5000, 4); }, bad, "symlink target of 5000 bytes"},
        Damage{"symlink_target_past_table", [](Img& i, const Base& b) { put_le(i, b.inode("zlink") + 20, 4000, 4); }, bad, "type 3 runs past the inode table"},
        Damage{"directory_listing_past_table", [](Img& i, const Base& b) { put_le(i, b.inode("sub_dir_a") + 24, 60000, 2); }, bad, "runs past the directory table"},
        Damage{"directory_listing_cut_inside_entry", [](Img& i, const Base& b) {
                 // Offset 24 of sub_dir_a's directory inode holds its listing size; one byte less
                 // cuts the last entry short.
                 std::size_t at = b.inode("sub_dir_a") + 24;
                 put_le(i, at, get_le(i, at, 2) - 1, 2); }, bad, "directory entry runs past the end of its listing"},
        Damage{"directory_listing_not_a_block_start", [](Img& i, const Base& b) { put_le(i, b.inode("sub_dir_a") + 16, 7, 4); }, bad, "names block 7, which is no block start"},
        // Directory entries and headers
        Damage{"entry_type_0", [](Img& i, const Base& b) { put_le(i, b.entry("victim_file") + 4, 0, 2); }, bad, "directory entry type 0 is outside"},
        Damage{"entry_type_extended", [](Img& i, const Base& b) { put_le(i, b.entry("victim_file") + 4, 9, 2); }, bad, "directory entry type 9 is outside"},
        Damage{"entry_type_symlink_for_file", [](Img& i, const Base& b) { put_le(i, b.entry("victim_file") + 4, 3, 2); }, bad, "has type 3 but its inode has type 2"},
        Damage{"name_with_slash", [](Img& i, const Base& b) { i[b.name("victim_file") + 6] = '/'; }, bad, "name \"victim/file\""},
        Damage{"name_with_nul", [](Img& i, const Base& b) { i[b.name("victim_file") + 6] = '\0'; }, bad, "name \"victim\" (11 bytes)"},
        Damage{"name_dot", [](Img& i, const Base& b) {
                 // The name-size field at entry offset 6 stores the length minus one, so 0 gives a
                 // 1-byte name, which the next line turns into ".".
                 put_le(i, b.entry("victim_file") + 6, 0, 2);
                 i[b.name("victim_file")] = '.'; }, bad, "name \".\" (1 bytes)"},
        Damage{"name_dot_dot", [](Img& i, const Base& b) {
                 // at - 2 is that same size field; 1 gives a two-byte name, which is then
                 // overwritten as "..".
                 std::size_t at = b.name("victim_file");
                 put_le(i, at - 2, 1, 2);
                 i[at] = '.';
                 i[at + 1] = '.'; }, bad, "name \"..\" (2 bytes)"},
        Damage{"header_count_257", [](Img& i, const Base& b) { put_le(i, b.entry("blocky") - 12, 256, 4); }, bad, "announces 257 entries, more than 256"},
        Damage{"header_inode_block_not_a_block_start", [](Img& i, const Base& b) { put_le(i, b.entry("blocky") - 8, 5, 4); }, bad, "names block 5, which is no block start"},
        Damage{"entry_inode_offset_outside_block", [](Img& i, const Base& b) { put_le(i, b.entry("victim_file"), 8191, 2); }, bad, "offset 8191 lies outside block 0"},
        Damage{"directory_cycle_to_root", [](Img& i, const Base& b) { put_le(i, b.entry("sub_dir_a"), b.root_offset(), 2); }, bad, "directory /sub_dir_a is reached a second time"},
        Damage{"directory_reached_twice", [](Img& i, const Base& b) {
                 // sub_dir_b's entry takes sub_dir_a's inode offset, so one directory is reached
                 // from two entries.
                 put_le(i, b.entry("sub_dir_b"), get_le(i, b.entry("sub_dir_a"), 2), 2); }, bad, "directory /sub_dir_b is reached a second time"}),
    [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

// Rows here damage only one file's content description: the open must succeed, and reading that
// file must fail.
class ReadFails : public ::testing::TestWithParam<Damage> {};

// A file whose content description does not fit still counts as a file; only reading it fails.
TEST_P(ReadFails, ButTheFileStillExists) {
  std::vector<std::uint8_t> image = base().image;
  GetParam().patch(image, base());
  Result<Filesystem> filesystem = open_bytes(image);
  ASSERT_TRUE(filesystem.ok()) << filesystem.error().text;
  // Rows whose names start with "blocky" damage /blocky; all other rows damage /victim_file.
  const char* path = std::string(GetParam().name).rfind("blocky", 0) == 0 ? "/blocky" : "/victim_file";
  EXPECT_TRUE(file_exists(*filesystem, path));
  // A failed read gives std::nullopt, even though file_exists still reports the file.
  EXPECT_EQ(read_file_to_string(*filesystem, path), std::nullopt);
  std::optional<FileReader> reader = get_filereader(*filesystem, path);
  ASSERT_TRUE(reader.has_value());
  // The buffer is larger than either file, so the loop stops on the first error or on a 0-byte
  // read at the end. The assertion below requires the error to come first.
  std::vector<std::uint8_t> buf(1 << 18);
  Result<std::size_t> n = reader->read(buf);
  while (n.ok() && *n > 0) n = reader->read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind, GetParam().kind) << n.error().text;
  EXPECT_NE(n.error().text.find(GetParam().text), std::string::npos) << n.error().text;
  // The other file is untouched.
  if (std::string(path) == "/blocky") {
    EXPECT_EQ(read_file_to_string(*filesystem, "/victim_file"), "hello\n");
  } else {
    EXPECT_EQ(read_file_to_string(*filesystem, "/blocky"), std::string(200000, 'b'));
  }
}

// Basic file inode: 16 blocks_start, 20 fragment, 24 frag_offset, 28 file_size, 32 block list.
INSTANTIATE_TEST_SUITE_P(
    Patched, ReadFails,
    ::testing::Values(
        Damage{"fragment_index_out_of_range", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 20, 7, 4); }, bad, "fragment index 7 is not below the fragment count 1"},
        Damage{"fragment_offset_outside_block", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 24, 1u << 20, 4); }, bad, "at offset 1048576 lies outside fragment block 0"},
        Damage{"size_past_fragment_block", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 28, 100000, 4); }, bad, "tail of 100000 bytes"},
        Damage{"size_needs_more_blocks_than_the_table_holds", [](Img& i, const Base& b) { put_le(i, b.inode("victim_file") + 28, 0xFFFFFFF0, 4); }, bad, "for size 4294967280 runs past the inode table"},
        Damage{"fragment_entry_size_word_high_bits", [](Img& i, const Base& b) {
                 // The fragment table holds 8-byte pointers to metadata blocks of fragment
                 // entries. The +2 skips the first block's header, and +8 passes the first entry's
                 // start to reach its size word. Setting bit 25 puts a bit above the length and
                 // uncompressed-flag bits.
                 std::size_t list = static_cast<std::size_t>(b.sb(sb_fragment_table, 8));
                 std::size_t block = static_cast<std::size_t>(get_le(i, list, 8));
                 put_le(i, block + 2 + 8, get_le(i, block + 2 + 8, 4) | (1u << 25), 4); }, bad, "block size word"},
        Damage{"fragment_entry_past_bytes_used", [](Img& i, const Base& b) {
                 // Moves the first fragment's start to two bytes before bytes_used, so its data
                 // would lie past the end of the image.
                 std::size_t list = static_cast<std::size_t>(b.sb(sb_fragment_table, 8));
                 std::size_t block = static_cast<std::size_t>(get_le(i, list, 8));
                 put_le(i, block + 2, b.sb(sb_bytes_used, 8) - 2, 8); }, bad, "lies beyond bytes_used"},
        Damage{"blocky_block_word_high_bits", [](Img& i, const Base& b) {
                 // The block list starts at offset 32 of blocky's file inode, so this is its first
                 // block's size word.
                 std::size_t at = b.inode("blocky") + 32;
                 put_le(i, at, get_le(i, at, 4) | (1u << 25), 4); }, bad, "block size word"},
        Damage{"blocky_block_longer_than_block_size", [](Img& i, const Base& b) { put_le(i, b.inode("blocky") + 32, 131073, 4); }, bad, "block size word 131073 is malformed"},
        Damage{"blocky_block_marked_raw", [](Img& i, const Base& b) {
                 // Bit 24 marks the first block as stored uncompressed, so its compressed length
                 // is taken as its size and falls short of 131072.
                 std::size_t at = b.inode("blocky") + 32;
                 put_le(i, at, get_le(i, at, 4) | (1u << 24), 4); }, bad, "bytes instead of 131072"},
        Damage{"blocky_blocks_past_bytes_used", [](Img& i, const Base& b) { put_le(i, b.inode("blocky") + 16, b.sb(sb_bytes_used, 8) - 4, 4); }, bad, "lies beyond bytes_used"},
        Damage{"blocky_compressed_data_damaged", [](Img& i, const Base& b) {
                 // 30 bytes into the first data block, flipping eight bytes corrupts the gzip
                 // stream, so inflating it fails.
                 std::size_t at = static_cast<std::size_t>(get_le(i, b.inode("blocky") + 16, 4)) + 30;
                 for (std::size_t k = 0; k < 8; ++k) i[at + k] ^= 0x5A; }, bad, "zlib"}),
    [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

// Random damage to the tables of images in each compressor: every outcome must be an error value or
// a readable filesystem (run under the sanitizers, this finds reads out of bounds and overflows).
TEST(SquashfsRandomDamage, EveryOpenAndReadEndsCleanly) {
  // The tree gives nested directories, a file over one 131072-byte block, a 40-entry directory and
  // a symlink.
  test::TempDir tree;
  test::write_file(tree.path() / "a/b/c", "text in a file\n");
  test::write_file(tree.path() / "a/big", std::string(150000, 'q'));
  for (int i = 0; i < 40; ++i) test::write_file(tree.path() / "d" / std::to_string(i), std::to_string(i));
  std::filesystem::create_symlink("a/b", tree.path() / "s");
  // The variants are gzip with raw inodes, 4K blocks, xz, and zstd with raw inodes and raw
  // fragments.
  const std::vector<std::vector<std::string>> variants = {
      {"-noI"}, {"-b", "4K"}, {"-comp", "xz"}, {"-comp", "zstd", "-noI", "-noF"}};
  // A fixed seed makes every run damage the same bytes, so any failure repeats.
  std::mt19937 gen(20240611);
  for (const std::vector<std::string>& options : variants) {
    const std::vector<std::uint8_t> image = test::mksquashfs_image(tree.path(), options);
    // Damage lands between the inode table start and bytes_used, except in every eighth round,
    // which hits the 96-byte superblock instead.
    const std::size_t tables = static_cast<std::size_t>(get_le(image, sb_inode_table, 8));
    const std::size_t used = static_cast<std::size_t>(get_le(image, sb_bytes_used, 8));
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> damaged = image;
      // Changes one to four bytes per round, each to a random value.
      for (unsigned k = 1 + gen() % 4; k > 0; --k) {
        std::size_t at = round % 8 == 0 ? gen() % 96 : tables + gen() % (used - tables);
        damaged[at] = static_cast<std::uint8_t>(gen());
      }
      Result<Filesystem> filesystem = open_bytes(damaged);
      // A failed open is an accepted outcome; the test only needs it to return an error.
      if (!filesystem) continue;
      for (const Entry& e : filesystem->entries()) {
        // Only paths that are valid UTF-8 are read, since damage can turn a name into bytes that
        // are not text.
        if (e.kind == EntryKind::regular_file && is_valid_utf8(e.path)) (void)read_file_to_string(*filesystem, e.path);
      }
    }
  }
}

}  // namespace
}  // namespace fw::squashfs
