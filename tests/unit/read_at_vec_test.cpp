// The in-memory positioned reader: all-or-nothing reads bounded by the buffer.
#include "main/read_at_vec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace fw {
namespace {

// Builds n bytes holding 0, 1, 2, … wrapping at 256, so every position has a predictable value and
// a read from the wrong offset shows up as a mismatch.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

TEST(ReadAtVec, ReadsWithinAndExactlyToTheEnd) {
  std::vector<std::uint8_t> image = counting(1024);
  ReadAtVec reader(image);
  for (std::uint64_t offset : {0u, 512u, 1000u}) {
    // Each read asks for at most 512 bytes and never past the end: offsets 0 and 512 read 512
    // bytes, while offset 1000 reads the last 24 and ends exactly at 1024.
    std::vector<std::uint8_t> buf(1024 - offset > 512 ? 512 : 1024 - offset);
    Result<std::size_t> n = reader.read_at(offset, buf);
    ASSERT_TRUE(n.ok()) << offset;
    EXPECT_EQ(*n, buf.size());
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), image.begin() + static_cast<long>(offset)));
  }
}

TEST(ReadAtVec, ReadsPastTheEndFailAndLeaveTheDestinationAlone) {
  std::vector<std::uint8_t> image = counting(1024);
  ReadAtVec reader(image);
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  // Every case overruns the 1024-byte buffer: 513+512 ends one byte past it, 1025 starts past it
  // even with length 0, and the two offsets near the 64-bit maximum make offset plus length wrap
  // around to a small number.
  const Case cases[] = {
      {513, 512},
      {1025, 0},
      {std::numeric_limits<std::uint64_t>::max(), 2},
      {std::numeric_limits<std::uint64_t>::max() - 1, 512},
  };
  for (const Case& c : cases) {
    // Filled with 0xAB so the check after the failed read shows that no byte was written.
    std::vector<std::uint8_t> buf(c.length, 0xAB);
    Result<std::size_t> n = reader.read_at(c.offset, buf);
    ASSERT_FALSE(n.ok()) << c.offset;
    EXPECT_EQ(n.error().kind, ErrorKind::unexpected_eof);
    EXPECT_EQ(n.error().text, "Read past end of buffer");
    EXPECT_EQ(describe(n.error()), "unexpected end of data: Read past end of buffer");
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0xAB; }));
  }
}

TEST(ReadAtVec, EmptyReads) {
  std::vector<std::uint8_t> image = counting(16);
  ReadAtVec reader(image);
  // An empty read exactly at the end succeeds with 0; one byte further it fails, even though
  // nothing is asked for.
  EXPECT_EQ(*reader.read_at(16, {}), 0u);
  EXPECT_FALSE(reader.read_at(17, {}).ok());
  ReadAtVec empty(Bytes{});
  EXPECT_EQ(*empty.read_at(0, {}), 0u);
  std::uint8_t one[1];
  EXPECT_FALSE(empty.read_at(0, one).ok());
}

TEST(ReadAtVec, SameSpanTwiceAroundAFailedRead) {
  std::vector<std::uint8_t> image = counting(64);
  ReadAtVec reader(image);
  std::uint8_t a[8], b[8], c[128];
  ASSERT_TRUE(reader.read_at(10, a).ok());
  // The oversized read fails, and the re-read of the same span must still match the first one.
  ASSERT_FALSE(reader.read_at(0, c).ok());
  ASSERT_TRUE(reader.read_at(10, b).ok());
  EXPECT_TRUE(std::equal(a, a + 8, b));
}

}  // namespace
}  // namespace fw
