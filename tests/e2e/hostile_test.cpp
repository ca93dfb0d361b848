// Hostile images end to end: a valid firmware image with one field patched must end on a defined
// road, a fatal failure with its fixed message and status 101 or a normal report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/run_tool.h"
#include "support/squashfs_fixture.h"

namespace fw {
namespace {

using test::ByteVec;
using test::get_le;
using test::put_le;

using namespace test::squashfs_superblock;

// Fields of a basic file inode and of a basic symlink inode, from the inode's start.
constexpr std::size_t file_blocks_start = 16;
constexpr std::size_t file_fragment = 20;
constexpr std::size_t file_fragment_offset = 24;
constexpr std::size_t file_block_list = 32;
constexpr std::size_t symlink_target_size = 20;
// Fields of a basic directory inode: where its listing starts (a block relative to the directory
// table and an offset in it) and the listing's size + 3.
constexpr std::size_t dir_listing_block = 16;
constexpr std::size_t dir_listing_size = 24;
constexpr std::size_t dir_listing_offset = 26;

constexpr std::uint32_t block_size = 4096;

// /etc/openwrt_release: its release line, then noisy comment lines up to one full data block and a
// fragment tail, so that the file has a compressed data block of its own.
std::string openwrt_release_text() {
  std::string text = "DISTRIB_RELEASE='23.05.5'\n";
  std::mt19937 rng(7);
  while (text.size() < block_size + 200) {
    text += '#';
    for (int i = 0; i < 60; ++i) text += static_cast<char>('a' + rng() % 10);
    text += '\n';
  }
  return text.substr(0, block_size + 200);
}

// The valid filesystem: inodes, directories and fragments stored uncompressed so that their
// fields can be found and patched in place; file data compressed with gzip.
ByteVec make_filesystem() {
  test::TempDir dir;
  const std::filesystem::path& t = dir.path();
  test::write_file(t / "lib/talvo/release", "2026.1\n");
  test::write_file(t / "lib/talvo/mesh-vpn/provider/fastd", "");
  test::write_file(t / "etc/openwrt_release", openwrt_release_text());
  for (const char* name : {"x1", "x2", "x3", "y"}) test::write_file(t / name, "n");
  std::filesystem::create_directory(t / "aa");
  std::filesystem::create_directory(t / "bb");
  std::filesystem::create_symlink("lib", t / "link");
  return test::mksquashfs_image(t, {"-comp", "gzip", "-noI", "-noF", "-b", std::to_string(block_size), "-no-xattrs",
                                    "-mkfs-time", "0", "-all-time", "0"});
}

const ByteVec& base_filesystem() {
  static const ByteVec fs = make_filesystem();
  return fs;
}

// Positions in the unpatched filesystem, whose inode table is one uncompressed metadata block.
// A directory entry is: inode offset (2 bytes), inode number delta (2), type (2), name size - 1
// (2), name.
std::size_t entry_name(const ByteVec& fs, const std::string& name) {
  std::size_t found = 0;
  for (std::size_t p = get_le(fs, sb_directory_table, 8) + 8; p + name.size() <= fs.size(); ++p) {
    if (std::memcmp(fs.data() + p, name.data(), name.size()) == 0 && get_le(fs, p - 2, 2) == name.size() - 1) {
      EXPECT_EQ(found, 0u) << "more than one entry " << name;
      found = p;
    }
  }
  EXPECT_NE(found, 0u) << "no entry " << name;
  return found;
}
std::size_t entry_name(const std::string& name) { return entry_name(base_filesystem(), name); }
std::size_t entry_inode_offset(const std::string& name) { return entry_name(name) - 8; }
std::size_t inode(const ByteVec& fs, const std::string& name) {
  return get_le(fs, sb_inode_table, 8) + 2 + get_le(fs, entry_name(fs, name) - 8, 2);
}
std::size_t inode(const std::string& name) { return inode(base_filesystem(), name); }

// The disk: an MBR with a small first partition and the filesystem as the second, at sector 2.
ByteVec disk_with(const ByteVec& fs) {
  const auto sectors = static_cast<std::uint32_t>((fs.size() + 511) / 512);
  ByteVec disk = test::mbr_sector({{{0, 0x83, 1, 1}, {0, 0x83, 2, sectors}, {}, {}}});
  disk.resize(2 * 512, 0);
  disk.insert(disk.end(), fs.begin(), fs.end());
  disk.resize((2 + sectors) * 512, 0);
  return disk;
}

test::RunResult run_on_compressed(const ByteVec& compressed) {
  test::ScratchDir dir;
  return test::run_fwreport({dir.write("image.img.gz", compressed)});
}

test::RunResult run_on_disk(const ByteVec& disk) { return run_on_compressed(test::gzip_member(disk)); }

// A fatal failure with this fixed message, a description that mentions `hint` (which shows that
// the patch was caught by the check meant for it), and nothing on standard output.
void expect_fatal(const test::RunResult& r, const std::string& message, const std::string& hint,
                  const std::string& what) {
  EXPECT_EQ(r.status, 101) << what << "\nstderr: " << r.err;
  EXPECT_EQ(r.err.rfind(message + ": ", 0), 0u) << what << "\nstderr: " << r.err;
  EXPECT_NE(r.err.find(hint), std::string::npos) << what << "\nstderr: " << r.err;
  EXPECT_EQ(r.out, "") << what;
}

// A normal report that holds these lines (label, value and line feed each).
void expect_report(const test::RunResult& r, const std::vector<std::string>& lines, const std::string& what) {
  EXPECT_EQ(r.status, 0) << what << "\nstderr: " << r.err;
  EXPECT_EQ(r.err, "") << what;
  for (const std::string& line : lines) {
    EXPECT_NE(r.out.find(line), std::string::npos) << what << "\nstdout: " << r.out;
  }
}

constexpr const char* squashfs_failed = "Opening squashfs failed";
constexpr const char* listing_failed = "Listing partitions failed";

struct FsCase {
  const char* what;
  std::function<void(ByteVec& fs)> patch;
  // Either a fatal "Opening squashfs failed" whose description mentions `hint`, or (when
  // `report_line` is set) a normal report holding that line.
  const char* hint;
  const char* report_line = nullptr;
};

void run_fs_cases(const std::vector<FsCase>& cases) {
  for (const FsCase& c : cases) {
    ByteVec fs = base_filesystem();
    c.patch(fs);
    test::RunResult r = run_on_disk(disk_with(fs));
    if (c.report_line) {
      expect_report(r, {c.report_line}, c.what);
    } else {
      expect_fatal(r, squashfs_failed, c.hint, c.what);
    }
  }
}

TEST(HostileImage, TheUnpatchedImageGivesTheFullReport) {
  expect_report(run_on_disk(disk_with(base_filesystem())),
                {"openwrt-release: 23.05.5\n", "talvo-release: 2026.1\n", "vpn-providers: fastd\n"}, "unpatched");
}

TEST(HostileImage, DamagedSuperblock) {
  const std::uint64_t inode_table = get_le(base_filesystem(), sb_inode_table, 8);
  const std::uint64_t directory_table = get_le(base_filesystem(), sb_directory_table, 8);
  run_fs_cases({
      {"fragments = 0xFFFFFFFF", [](ByteVec& fs) { put_le(fs, sb_fragments, 0xFFFFFFFF, 4); }, "beyond"},
      // The inode count bounds nothing that the reader allocates or walks.
      {"inodes = 0xFFFFFFFF", [](ByteVec& fs) { put_le(fs, sb_inodes, 0xFFFFFFFF, 4); }, nullptr,
       "openwrt-release: 23.05.5\n"},
      {"block_size 2 GiB", [](ByteVec& fs) { put_le(fs, sb_block_size, 0x80000000, 4); }, "block_size"},
      {"block_size 2 GiB and block_log 31",
       [](ByteVec& fs) {
         put_le(fs, sb_block_size, 0x80000000, 4);
         put_le(fs, sb_block_log, 31, 2);
       },
       "block_log"},
      {"block_log not matching block_size", [](ByteVec& fs) { put_le(fs, sb_block_log, 13, 2); }, "block_log"},
      {"no_ids = 0", [](ByteVec& fs) { put_le(fs, sb_no_ids, 0, 2); }, "id"},
      {"root inode offset 0xFFFF", [](ByteVec& fs) { put_le(fs, sb_root_inode, 0xFFFF, 2); }, "65535"},
      {"bytes_used = 2^62", [](ByteVec& fs) { put_le(fs, sb_bytes_used, std::uint64_t{1} << 62, 8); },
       "bytes_used"},
      {"inode and directory table starts swapped",
       [&](ByteVec& fs) {
         put_le(fs, sb_inode_table, directory_table, 8);
         put_le(fs, sb_directory_table, inode_table, 8);
       },
       "inode_table_start"},
      {"directory table beyond the image",
       [](ByteVec& fs) { put_le(fs, sb_directory_table, std::uint64_t{1} << 40, 8); }, "directory_table_start"},
      {"fragment table at the end of the address space",
       [](ByteVec& fs) { put_le(fs, sb_fragment_table, 0xFFFFFFFFFFFFFFF0, 8); }, "fragment_table_start"},
  });
}

TEST(HostileImage, DamagedDirectoryTree) {
  const std::uint64_t lib_inode = get_le(base_filesystem(), entry_inode_offset("lib"), 2);
  const std::uint64_t aa_inode = get_le(base_filesystem(), entry_inode_offset("aa"), 2);
  run_fs_cases({
      {"a directory that contains itself",
       [&](ByteVec& fs) { put_le(fs, entry_inode_offset("talvo"), lib_inode, 2); }, "second time"},
      {"two directories sharing one inode", [&](ByteVec& fs) { put_le(fs, entry_inode_offset("bb"), aa_inode, 2); },
       "second time"},
      {"a name holding /", [](ByteVec& fs) { fs.at(entry_name("x1") + 1) = '/'; }, "name"},
      {"a name holding NUL", [](ByteVec& fs) { fs.at(entry_name("x2") + 1) = 0; }, "name"},
      {"the name ..", [](ByteVec& fs) { std::memcpy(&fs.at(entry_name("x3")), "..", 2); }, "name"},
      {"the name .", [](ByteVec& fs) { fs.at(entry_name("y")) = '.'; }, "name"},
      {"a metadata block longer than 8192",
       [](ByteVec& fs) { put_le(fs, get_le(fs, sb_inode_table, 8), 0x8000 | 8193, 2); }, "8193"},
      {"a symlink size of 2^32 - 1",
       [](ByteVec& fs) { put_le(fs, inode("link") + symlink_target_size, 0xFFFFFFFF, 4); }, "symlink"},
  });
}

// Copies directory `from`'s listing place (block, offset and size) into directory `to`'s inode.
void copy_listing_place(ByteVec& fs, const std::string& from, const std::string& to) {
  for (auto [field, width] : {std::pair{dir_listing_block, 4u}, {dir_listing_size, 2u}, {dir_listing_offset, 2u}}) {
    put_le(fs, inode(to) + field, get_le(fs, inode(from) + field, width), width);
  }
}

// Every byte of the directory table belongs to at most one listing: listings that are shared or
// overlap would repeat their entries once per directory inode. Empty directories have no listing.
TEST(HostileImage, SharedOrOverlappingListings) {
  run_fs_cases({
      {"two directories sharing one listing", [](ByteVec& fs) { copy_listing_place(fs, "lib", "etc"); },
       "listings of /etc and /lib overlap"},
      {"a listing that starts inside an earlier one",
       [](ByteVec& fs) {
         const std::size_t size = get_le(fs, inode("lib") + dir_listing_size, 2);
         copy_listing_place(fs, "etc", "lib");
         put_le(fs, inode("lib") + dir_listing_offset, get_le(fs, inode("etc") + dir_listing_offset, 2) + 1, 2);
         put_le(fs, inode("lib") + dir_listing_size, size, 2);
       },
       "listings of /etc and /lib overlap"},
      {"a listing that runs into the root's",
       [](ByteVec& fs) { put_le(fs, inode("lib") + dir_listing_size, get_le(fs, inode("lib") + dir_listing_size, 2) + 1, 2); },
       "listings of / and /lib overlap"},
      {"empty directories at one place, inside another listing",
       [](ByteVec& fs) {
         for (const char* empty : {"aa", "bb"}) {
           put_le(fs, inode(empty) + dir_listing_block, get_le(fs, inode("lib") + dir_listing_block, 4), 4);
           put_le(fs, inode(empty) + dir_listing_offset, get_le(fs, inode("lib") + dir_listing_offset, 2), 2);
         }
       },
       nullptr, "openwrt-release: 23.05.5\n"},
  });
}

// Raw deflate data of `count` copies of `byte`, compressed as hard as zlib can.
ByteVec zlib_run(std::size_t count, std::uint8_t byte) {
  ByteVec in(count, byte);
  uLongf size = compressBound(static_cast<uLong>(count));
  ByteVec out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(count), 9), Z_OK);
  out.resize(size);
  return out;
}

TEST(HostileImage, DamagedFileContentIsNoFailure) {
  // The release file's fragment tail and the OpenWrt file's first data block: reading the file
  // fails, and the report shows n/a for its value.
  run_fs_cases({
      {"fragment index = fragment count",
       [](ByteVec& fs) { put_le(fs, inode("release") + file_fragment, get_le(fs, sb_fragments, 4), 4); }, nullptr,
       "talvo-release: n/a\n"},
      {"a fragment tail beyond its block",
       [](ByteVec& fs) { put_le(fs, inode("release") + file_fragment_offset, 0xFFFFFFF0, 4); }, nullptr,
       "talvo-release: n/a\n"},
      {"a data block longer than block_size",
       [](ByteVec& fs) { put_le(fs, inode("openwrt_release") + file_block_list, block_size + 1, 4); }, nullptr,
       "openwrt-release: n/a\n"},
      {"a data block decoding to more than block_size",
       [](ByteVec& fs) {
         // A shorter zlib stream of twice the block size, in place of the block's own.
         const std::size_t word = inode("openwrt_release") + file_block_list;
         ByteVec bigger = zlib_run(2 * block_size, 'a');
         ASSERT_LE(bigger.size(), get_le(fs, word, 4));
         std::memcpy(&fs.at(get_le(fs, inode("openwrt_release") + file_blocks_start, 4)), bigger.data(),
                     bigger.size());
         put_le(fs, word, bigger.size(), 4);
       },
       nullptr, "openwrt-release: n/a\n"},
  });
}

// /etc/openwrt_release recorded as 256 MiB: a first block of text, then holes, of which the second
// block's word is damaged. Under a 128 MiB address-space limit (the run needs far less) its value is
// n/a: nothing sized by the recorded length is allocated before the damaged block is met.
TEST(HostileImage, AFileRecordedAsHugeWithADamagedSecondBlockIsNa) {
  if (test::address_sanitizer_build) GTEST_SKIP() << "an address-space limit cannot hold AddressSanitizer's shadow";
  test::TempDir dir;
  const std::filesystem::path& t = dir.path();
  test::write_file(t / "lib/talvo/release", "2026.1\n");
  test::write_file(t / "etc/openwrt_release", "DISTRIB_RELEASE='23.05.5'\n");
  std::filesystem::resize_file(t / "etc/openwrt_release", std::uint64_t{256} << 20);
  ByteVec fs = test::mksquashfs_image(t, {"-comp", "gzip", "-noI", "-b", "1M", "-no-xattrs"});
  const std::size_t file = inode(fs, "openwrt_release");
  ASSERT_EQ(get_le(fs, file, 2), 9u) << "a sparse file gets an extended inode";
  const std::size_t second_word = file + 56 + 4;
  ASSERT_EQ(get_le(fs, second_word, 4), 0u) << "the second block is a hole";
  ASSERT_LT(second_word + 4, get_le(fs, sb_inode_table, 8) + 2 + 8192) << "inside the first metadata block";
  put_le(fs, second_word, 0xFF000000, 4);  // bits above the raw bit: malformed

  test::ScratchDir scratch;
  test::RunOptions options;
  options.argv = {"fwreport", scratch.write("image.img.gz", test::gzip_member(disk_with(fs)))};
  options.address_space_limit = std::uint64_t{128} << 20;
  expect_report(test::run_fwreport(options), {"openwrt-release: n/a\n", "talvo-release: 2026.1\n"},
                "256 MiB recorded, second block damaged");
}

// A GPT disk whose second entry holds the filesystem, its partitions behind an entry table of
// `entry_count` entries of `entry_size` bytes.
test::GptDisk gpt_layout(std::uint32_t entry_count, std::uint32_t entry_size) {
  const auto fs_sectors = static_cast<std::uint64_t>((base_filesystem().size() + 511) / 512);
  test::GptDisk disk;
  disk.entry_count = entry_count;
  disk.entry_size = entry_size;
  disk.first_usable = 2 + std::uint64_t{entry_count} * entry_size / 512;
  test::GptEntry first;
  first.first_lba = disk.first_usable;
  first.last_lba = first.first_lba + 7;
  test::GptEntry second;
  second.first_lba = first.last_lba + 1;
  second.last_lba = second.first_lba + fs_sectors - 1;
  disk.entries = {first, second};
  return disk;
}

ByteVec gpt_image(const test::GptDisk& disk) {
  ByteVec image = test::gpt_disk(disk);
  const ByteVec& fs = base_filesystem();
  std::memcpy(&image.at(disk.entries[1].first_lba * 512), fs.data(), fs.size());
  return image;
}

// Patched GPT headers with their CRCs made to match again, so that the test behind the CRC
// comparisons is the one that decides.
TEST(HostileImage, DamagedGptHeader) {
  const test::GptDisk disk = gpt_layout(128, 128);
  const ByteVec image = gpt_image(disk);
  const std::size_t header = test::gpt_header_offset(disk);
  struct Case {
    const char* what;
    std::uint32_t entry_count;
    std::uint32_t entry_size;
    const char* text;
  };
  const Case cases[] = {
      {"entry size 0", 128, 0, "entry size is implausibly small"},
      {"entry size 64", 128, 64, "entry size is implausibly small"},
      {"entry size 4096", 128, 4096, "first usable lba is too low"},
      {"entry count 2^32 - 1", 0xFFFFFFFF, 128, "entry count is implausible"},
  };
  for (const Case& c : cases) {
    ByteVec patched = image;
    put_le(patched, header + 80, c.entry_count, 4);
    put_le(patched, header + 84, c.entry_size, 4);
    test::fix_gpt_crcs(patched, 512);
    expect_fatal(run_on_disk(patched), listing_failed, c.text, c.what);
  }
  expect_report(run_on_disk(image), {"openwrt-release: 23.05.5\n"}, "unpatched GPT disk");
}

TEST(HostileImage, GptWith4096ByteEntriesIsRead) {
  expect_report(run_on_disk(gpt_image(gpt_layout(4, 4096))), {"openwrt-release: 23.05.5\n"}, "4096-byte entries");
}

// A gzip member of 1 GiB of zeros in about a megabyte: a deflate piece of 1 MiB of zeros, flushed
// so that it stands alone, repeated; the CRC-32 is combined rather than computed over the gigabyte.
ByteVec gzip_bomb() {
  constexpr std::size_t piece_size = std::size_t{1} << 20;
  constexpr std::size_t pieces = 1024;
  ByteVec zeros(piece_size, 0);
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  ByteVec piece(deflateBound(&zs, piece_size) + 16);
  zs.next_in = zeros.data();
  zs.avail_in = piece_size;
  zs.next_out = piece.data();
  zs.avail_out = static_cast<uInt>(piece.size());
  EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
  piece.resize(piece.size() - zs.avail_out);
  deflateEnd(&zs);

  ByteVec out = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3};
  for (std::size_t i = 0; i < pieces; ++i) out.insert(out.end(), piece.begin(), piece.end());
  out.insert(out.end(), {0x03, 0x00});  // a final, empty block with fixed codes
  uLong crc = ::crc32(0, zeros.data(), static_cast<uInt>(piece_size));
  for (std::size_t n = 1; n < pieces; n *= 2) crc = ::crc32_combine(crc, crc, static_cast<z_off_t>(n * piece_size));
  ByteVec trailer(8);
  put_le(trailer, 0, crc, 4);
  put_le(trailer, 4, pieces * piece_size, 4);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

TEST(HostileImage, GzipBombOfOneGibibyteOfZeros) {
  // It decodes (the image buffer holds it), but zeros hold no partition table.
  expect_fatal(run_on_compressed(gzip_bomb()), listing_failed, "", "gzip bomb");
}

}  // namespace
}  // namespace fw
