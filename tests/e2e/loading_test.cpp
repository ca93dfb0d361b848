// Whole-binary runs through loading: decoding and listing failures, too few partitions, hand-over.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/disk_builder.h"
#include "support/run_tool.h"

namespace fw {
namespace {

using test::ByteVec;
using test::MbrSlot;

// An MBR disk of `sectors` sectors with these slots; the rest of the disk is `fill`.
ByteVec mbr_disk(const std::array<MbrSlot, 4>& slots, std::size_t sectors, std::uint8_t fill = 0) {
  ByteVec disk(sectors * 512, fill);
  ByteVec mbr = test::mbr_sector(slots);
  std::copy(mbr.begin(), mbr.end(), disk.begin());
  return disk;
}

TEST(Loading, FatalFailuresOnStandardError) {
  test::ScratchDir dir;
  ByteVec garbage_partition = mbr_disk({MbrSlot{0, 0x83, 1, 1}, MbrSlot{0, 0x83, 2, 8}, {}, {}}, 16, 0x5A);
  struct Case {
    const char* what;
    std::string path;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"empty file", dir.write("empty.gz", {}), "Decoding gzip failed: unexpected end of data\n"},
      {"not gzip", dir.write("plain.img", test::bytes_of("not compressed")),
       "Decoding gzip failed: invalid input: invalid gzip header\n"},
      {"directory", dir.path(), "Decoding gzip failed: Is a directory (os error 21)"},
      {"empty payload", dir.write("nothing.gz", test::gzip_member({})),
       "Listing partitions failed: unexpected end of data: Read past end of buffer\n"},
      {"no 55 AA", dir.write("nosig.gz", test::gzip_member(ByteVec(4096, 0))), "Listing partitions failed: "},
      {"bad status byte",
       dir.write("status.gz", test::gzip_member(mbr_disk({MbrSlot{0x12, 0x83, 1, 1}, {}, {}, {}}, 4))),
       "Listing partitions failed: invalid data: invalid status code in partition 0: 12\n"},
      {"second partition is garbage", dir.write("garbage.gz", test::gzip_member(garbage_partition)),
       "Opening squashfs failed: "},
  };
  for (const Case& c : cases) {
    test::RunResult r = test::run_fwreport({c.path});
    EXPECT_EQ(r.status, 101) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << c.what << ": " << r.err;
  }
}

TEST(Loading, TooFewPartitionsIsAnOrdinaryEnd) {
  test::ScratchDir dir;
  const std::array<MbrSlot, 4> layouts[] = {
      {},
      {MbrSlot{0x80, 0x83, 1, 1}, {}, {}, {}},
      {MbrSlot{}, MbrSlot{}, MbrSlot{}, MbrSlot{0, 0x0C, 3, 1}},
  };
  for (const auto& slots : layouts) {
    test::RunResult r = test::run_fwreport({dir.write("disk.gz", test::gzip_member(mbr_disk(slots, 8)))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Not enough partitions!\n");
    EXPECT_EQ(r.err, "");
  }
}

// A GPT written by sgdisk and compressed by gzip, second partition holding no filesystem.
TEST(Loading, GptImageFromTheTools) {
  test::ScratchDir dir;
  const std::string disk = dir.path() + "/disk.img";
  test::run_checked({"truncate", "-s", "4M", disk});
  test::run_checked({"sgdisk", "-n", "1:2048:+512K", "-n", "2:4096:+1M", disk});
  test::run_checked({"gzip", "-9n", disk});
  test::RunResult r = test::run_fwreport({disk + ".gz"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err.rfind("Opening squashfs failed: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace fw
