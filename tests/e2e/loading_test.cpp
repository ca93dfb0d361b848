// Whole-binary runs through loading: decoding and listing failures, too few partitions, hand-over.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "support/disk_builder.h"
#include "support/firmware_fixture.h"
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
      // Its own memory at address 0: a file whose read fails, as on a failing disk.
      {"failed read", "/proc/self/mem", "Decoding gzip failed: Input/output error (os error 5)\n"},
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

// Runs the tool on `path` under an address-space limit.
test::RunResult run_limited(const std::string& path, unsigned long long limit, int stdin_fd = -1) {
  test::RunOptions options;
  options.argv = {"fwreport", path};
  options.address_space_limit = limit;
  options.stdin_fd = stdin_fd;
  return test::run_fwreport(options);
}

// Runs the tool on `/dev/stdin` while a thread writes `data` into a pipe that is its standard input.
test::RunResult run_limited_on_pipe(const ByteVec& data, unsigned long long limit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::thread writer([&] {
    // Stops when the tool has gone: the test runner ignores SIGPIPE, so the write fails instead.
    for (std::size_t done = 0; done < data.size();) {
      ssize_t n = write(fds[1], data.data() + done, std::min<std::size_t>(data.size() - done, 1 << 16));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  test::RunResult r = run_limited("/dev/stdin", limit, fds[0]);
  close(fds[0]);
  writer.join();
  return r;
}

constexpr unsigned long long mib = 1ull << 20;

// Bytes after the member make the file's last four bytes a wrong length guess, too small or too
// large for the image or for the memory there is; the run must report exactly what it reports
// without them. The image compresses poorly (over 4 MiB), so even guesses 4 GiB above a small value
// count as plausible.
TEST(Loading, BytesAfterTheMemberChangeNothingUnderAnAddressSpaceLimit) {
  if (test::address_sanitizer_build) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  std::mt19937 rng(11);
  std::string noise(5 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  test::FirmwareFixture fixture;
  const std::string image = fixture.build_image(
      "tail", {test::file("lib/talvo/release", "2026.1\n"), test::file("usr/lib/blob.bin", noise)});
  const ByteVec member = test::read_file(image);
  const unsigned long long limit = 1536 * mib;
  const test::RunResult plain = run_limited(image, limit);
  ASSERT_EQ(plain.status, 0) << plain.err;

  ByteVec signed_blob(400);
  for (std::uint8_t& b : signed_blob) b = static_cast<std::uint8_t>(rng());
  struct Case {
    const char* what;
    ByteVec tail;
  };
  const Case cases[] = {
      {"zero padding", ByteVec(400, 0)},
      {"a blob ending in a small number", [&] { ByteVec t = signed_blob; test::put_le(t, 396, 400, 4); return t; }()},
      {"a blob ending in 4 GiB - 1", [&] { ByteVec t = signed_blob; test::put_le(t, 396, 0xFFFFFFFF, 4); return t; }()},
      {"a blob ending in 1.4 GiB", [&] { ByteVec t = signed_blob; test::put_le(t, 396, 0x59999999, 4); return t; }()},
  };
  test::ScratchDir dir;
  for (const Case& c : cases) {
    ByteVec file = member;
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    const test::RunResult r = run_limited(dir.write("tail.img.gz", file), limit);
    EXPECT_EQ(r.status, plain.status) << c.what;
    EXPECT_EQ(r.out, plain.out) << c.what;
    EXPECT_EQ(r.err, plain.err) << c.what;
  }
}

// An image larger than the memory the system gives ends with the out-of-memory failure, from a
// regular file (whose length hint is right) and from a pipe alike, not with a kill midway.
TEST(Loading, ImageLargerThanMemoryIsOutOfMemory) {
  if (test::address_sanitizer_build) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const ByteVec bomb = test::gzip_member_of_zeros(512 * mib);  // about 0.5 MB compressed
  const unsigned long long limit = 256 * mib;
  test::ScratchDir dir;
  const test::RunResult runs[] = {run_limited(dir.write("bomb.gz", bomb), limit), run_limited_on_pipe(bomb, limit)};
  for (const test::RunResult& r : runs) {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Decoding gzip failed: out of memory\n");
  }
}

// A large file that is not gzip is refused by its first bytes, not read whole first: under a limit
// smaller than the file it is still "invalid gzip header", not out of memory.
TEST(Loading, LargeFileThatIsNotGzipIsRefusedByItsHeader) {
  if (test::address_sanitizer_build) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  test::ScratchDir dir;
  const std::string path = dir.write("disk.img", ByteVec{'h', 's', 'q', 's'});
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(512 * mib)), 0);  // sparse: takes no disk space
  const test::RunResult r = run_limited(path, 256 * mib);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "Decoding gzip failed: invalid input: invalid gzip header\n");
}

}  // namespace
}  // namespace fw
