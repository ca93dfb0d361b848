// The gzip member reader: header and trailer checks, truncation against corruption, file inputs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "gzip/gzip_file.h"
#include "gzip/gzip_member.h"
#include "support/disk_builder.h"
#include "support/run_tool.h"

namespace fw {
namespace {

using test::ByteVec;

// Mostly compressible bytes with some noise, so that the deflate data has dynamic blocks.
ByteVec sample_payload(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  ByteVec out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(i % 7);
  }
  return out;
}

// Writes `data` in pieces from another thread to the descriptor that `open_fd` gives there (a FIFO's
// open waits for its reader), stopping early when the reader closes its end.
class PipeWriter {
 public:
  PipeWriter(std::function<int()> open_fd, const ByteVec& data)
      : thread_([this, open_fd = std::move(open_fd), &data] {
          // A reader that stops early makes the next write fail instead of ending the test binary.
          signal(SIGPIPE, SIG_IGN);
          int fd = open_fd();
          while (fd >= 0 && written_ < data.size()) {
            ssize_t n = write(fd, data.data() + written_, std::min<std::size_t>(data.size() - written_, 1 << 16));
            if (n <= 0) break;
            written_ += static_cast<std::size_t>(n);
          }
          if (fd >= 0) close(fd);
        }) {}
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter() { join(); }

  // Waits for the writer and returns how many bytes it wrote.
  std::size_t join() {
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  std::size_t written_ = 0;
  std::thread thread_;
};

Result<ImageBuffer> decode_in_memory(const ByteVec& compressed) { return decode_gzip_member(compressed); }

// The road of pipes and devices: the data arrives through a pipe and is decoded as it is read.
Result<ImageBuffer> decode_through_pipe(const ByteVec& compressed) {
  int fds[2];
  if (pipe(fds) != 0) return os_error(errno);
  Result<ImageBuffer> out = [&] {
    PipeWriter writer([fd = fds[1]] { return fd; }, compressed);
    Result<ImageBuffer> decoded = decode_gzip_member_from(fds[0]);
    close(fds[0]);
    return decoded;
  }();
  return out;
}

struct Decoder {
  const char* road;
  Result<ImageBuffer> (*decode)(const ByteVec&);
};
const Decoder decoders[] = {{"in memory", decode_in_memory}, {"through a pipe", decode_through_pipe}};

ByteVec decoded(const ByteVec& compressed) {
  ByteVec first;
  for (const Decoder& d : decoders) {
    Result<ImageBuffer> out = d.decode(compressed);
    EXPECT_TRUE(out.ok()) << d.road << ": " << describe(out.error());
    if (!out) return {};
    ByteVec bytes(out->bytes().begin(), out->bytes().end());
    if (&d == &decoders[0]) first = bytes;
    EXPECT_EQ(bytes, first) << d.road;
  }
  return first;
}

TEST(GzipMember, DecodesWithEveryOptionalHeaderField) {
  const ByteVec payload = sample_payload(100000);
  struct Case {
    const char* what;
    test::GzipHeader header;
  };
  const Case cases[] = {
      {"plain", {}},
      {"extra", {test::bytes_of("AB\x04\0abcd"), {}, {}, false}},
      {"name and comment", {{}, "disk.img", "a comment", false}},
      {"everything with header crc", {test::bytes_of("xy"), "n", "c", true}},
      {"name of the longest allowed length", {{}, std::string(65535, 'n'), {}, false}},
      {"empty extra, name and comment", {ByteVec{}, "", "", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(test::gzip_member(payload, c.header)), payload) << c.what;
  }
}

TEST(GzipMember, EmptyPayloadGivesAnEmptyBuffer) {
  Result<ImageBuffer> out = decode_gzip_member(test::gzip_member({}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->size(), 0u);
}

// Whatever follows the first member's trailer is ignored; it also spoils the length hint that the
// decoder takes from the file's last four bytes, both too small and too large.
TEST(GzipMember, IgnoresWhatFollowsTheFirstMember) {
  const ByteVec payload = sample_payload(3 << 20, 2);  // larger than the first buffer guess
  const ByteVec member = test::gzip_member(payload);
  const ByteVec second = test::gzip_member(sample_payload(1000, 3));
  const ByteVec tails[] = {
      second,
      test::bytes_of("garbage"),
      {0x01, 0x00, 0x00, 0x00},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {0x1F, 0x8B},
  };
  for (const ByteVec& tail : tails) {
    ByteVec file = member;
    file.insert(file.end(), tail.begin(), tail.end());
    EXPECT_EQ(decoded(file), payload) << "tail of " << tail.size() << " bytes";
  }
}

struct FailureCase {
  const char* what;
  std::function<ByteVec()> make;
  ErrorKind kind;
  const char* text;
};

ByteVec patched(ByteVec data, std::size_t offset, std::uint8_t value) {
  data.at(offset) = value;
  return data;
}

ByteVec cut(ByteVec data, std::size_t drop) {
  data.resize(data.size() - drop);
  return data;
}

TEST(GzipMember, FailuresCarryTheirKindAndText) {
  const ByteVec payload = sample_payload(20000);
  const ByteVec good = test::gzip_member(payload);
  const char* header = "invalid gzip header";
  const char* too_long = "gzip header field too long";
  const char* checksum = "corrupt gzip stream does not have a matching checksum";
  const char* deflate = "corrupt deflate stream";
  const ErrorKind eof = ErrorKind::unexpected_eof;
  const ErrorKind bad = ErrorKind::invalid_input;
  // A final stored block of length 1 whose NLEN is not its complement.
  const ByteVec bad_stored = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x01, 0x01, 0x00, 0x00, 0x00, 'x',
                              0, 0, 0, 0, 1, 0, 0, 0};
  // A block of the reserved type 3.
  const ByteVec bad_block_type = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0, 0, 0, 0, 0, 0, 0, 0};
  const FailureCase cases[] = {
      {"empty file", [] { return ByteVec{}; }, eof, ""},
      {"fixed header cut", [&] { return ByteVec(good.begin(), good.begin() + 9); }, eof, ""},
      {"first magic byte", [&] { return patched(good, 0, 0x1E); }, bad, header},
      {"second magic byte", [&] { return patched(good, 1, 0x8C); }, bad, header},
      {"method 7", [&] { return patched(good, 2, 7); }, bad, header},
      {"reserved flag 0x20", [&] { return patched(good, 3, 0x20); }, bad, header},
      {"reserved flag 0x40", [&] { return patched(good, 3, 0x40); }, bad, header},
      {"reserved flag 0x80", [&] { return patched(good, 3, 0x80); }, bad, header},
      {"not gzip at all", [] { return test::bytes_of("this is plain text, not gzip"); }, bad, header},
      {"extra length cut", [] { return ByteVec{0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0x05}; }, eof, ""},
      {"extra data cut", [] { return ByteVec{0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0x05, 0, 1, 2}; }, eof, ""},
      {"name without its zero byte, short file",
       [] { return test::bytes_of(std::string("\x1f\x8b\x08\x08\0\0\0\0\0\3name", 14)); }, eof, ""},
      {"name of 65536 bytes", [&] { return test::gzip_member(payload, {{}, std::string(65536, 'n'), {}, false}); },
       bad, too_long},
      {"comment of 65536 bytes",
       [&] { return test::gzip_member(payload, {{}, "n", std::string(70000, 'c'), false}); }, bad, too_long},
      {"header crc wrong",
       [&] {
         ByteVec v = test::gzip_member(payload, {{}, "name", {}, true});
         v[15] ^= 1;  // low byte of the header CRC behind "name\0"
         return v;
       },
       bad, checksum},
      {"header crc cut", [] { return ByteVec{0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3, 0x12}; }, eof, ""},
      {"trailer missing", [&] { return cut(good, 8); }, eof, ""},
      {"trailer half there", [&] { return cut(good, 3); }, eof, ""},
      {"crc wrong", [&] { return patched(good, good.size() - 8, good[good.size() - 8] ^ 0x40); }, bad, checksum},
      {"length wrong", [&] { return patched(good, good.size() - 4, good[good.size() - 4] ^ 1); }, bad, checksum},
      {"stored block length check", [&] { return bad_stored; }, bad, deflate},
      {"reserved block type", [&] { return bad_block_type; }, bad, deflate},
  };
  for (const FailureCase& c : cases) {
    for (const Decoder& d : decoders) {
      Result<ImageBuffer> out = d.decode(c.make());
      ASSERT_FALSE(out.ok()) << c.what << ", " << d.road;
      EXPECT_EQ(out.error().kind, c.kind) << c.what << ", " << d.road;
      EXPECT_EQ(out.error().text, c.text) << c.what << ", " << d.road;
    }
  }
}

// Every proper prefix of a member is a truncation, never corruption, wherever the cut falls:
// in the header, inside a deflate block, between blocks or in the trailer.
TEST(GzipMember, EveryPrefixIsUnexpectedEnd) {
  const ByteVec member = test::gzip_member(sample_payload(3000), {test::bytes_of("ex"), "name", "c", true}, 9);
  for (std::size_t n = 0; n < member.size(); ++n) {
    for (const Decoder& d : decoders) {
      Result<ImageBuffer> out = d.decode(ByteVec(member.begin(), member.begin() + static_cast<long>(n)));
      ASSERT_FALSE(out.ok()) << n << ", " << d.road;
      EXPECT_EQ(out.error().kind, ErrorKind::unexpected_eof) << n << ", " << d.road << ": " << describe(out.error());
    }
  }
}

// A flipped bit inside stored data decodes but no longer matches the trailer's CRC.
TEST(GzipMember, FlippedStoredByteFailsTheChecksum) {
  ByteVec member = test::gzip_member(sample_payload(5000), {}, 0);
  member[10 + 5 + 100] ^= 0x10;  // header, stored block header, then data
  Result<ImageBuffer> out = decode_gzip_member(member);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text, "corrupt gzip stream does not have a matching checksum");
}

// The image buffer keeps its bytes through growth and shrinking, and hands its mapping over on a move,
// releasing the one it held.
TEST(ImageBuffer, KeepsItsBytesThroughGrowthShrinkingAndMoves) {
  const ByteVec payload = sample_payload(3 << 20, 9);
  Result<ImageBuffer> a = ImageBuffer::copy_of(payload);
  ASSERT_TRUE(a.ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->grow().ok());
  EXPECT_GE(a->capacity(), std::size_t{32} << 20);
  a->shrink_to_fit();
  EXPECT_LT(a->capacity(), std::size_t{6} << 20);
  EXPECT_EQ(ByteVec(a->bytes().begin(), a->bytes().end()), payload);

  Result<ImageBuffer> b = ImageBuffer::copy_of(test::bytes_of("other"));
  ASSERT_TRUE(b.ok());
  *b = std::move(*a);
  EXPECT_EQ(ByteVec(b->bytes().begin(), b->bytes().end()), payload);
  EXPECT_EQ(a->size(), 0u);
  EXPECT_EQ(a->capacity(), 0u);
  ASSERT_TRUE(a->reserve(1).ok());  // a moved-from buffer is empty and usable
  EXPECT_GT(a->capacity(), 0u);
}

// Decoding from descriptors: mapped regular files, and the read(2) road for everything else.
class GzipFile : public ::testing::Test {
 protected:
  Result<ImageBuffer> decode_path(const std::string& path) {
    Result<InputFile> file = open_input_file(path.c_str());
    if (!file) return std::move(file).error();
    return decode_first_member(*file);
  }
  test::ScratchDir dir;
};

TEST_F(GzipFile, RegularFileAndEmptyFile) {
  const ByteVec payload = sample_payload(50000);
  Result<ImageBuffer> out = decode_path(dir.write("image.gz", test::gzip_member(payload)));
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_EQ(ByteVec(out->bytes().begin(), out->bytes().end()), payload);

  Result<ImageBuffer> empty = decode_path(dir.write("empty.gz", {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::unexpected_eof);
  EXPECT_EQ(describe(empty.error()), "unexpected end of data");
}

TEST_F(GzipFile, DirectoryFailsWithIsADirectory) {
  Result<ImageBuffer> out = decode_path(dir.path());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, ErrorKind::os);
  EXPECT_EQ(out.error().os_errno, EISDIR);
}

// A regular file is read, not mapped, so a file that changes after its size was taken gives a
// truncation or a checksum mismatch (a mapping would give a bus error). The size is taken, the file
// changed, and then read as decode_first_member reads it.
TEST_F(GzipFile, FileChangedAfterItsSizeWasTaken) {
  const ByteVec payload = sample_payload(3 << 20, 8);
  const ByteVec member = test::gzip_member(payload, {}, 0);  // stored, so a byte flip is not corrupt deflate
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::optional<ErrorKind> kind;  // nothing: decodes to the payload
  };
  const auto cut_to = [](off_t size) { return [size](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), size), 0); }; };
  const auto write_at = [](off_t offset, const ByteVec& bytes) {
    return [offset, bytes](const std::string& path) {
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
      close(fd);
    };
  };
  const auto size = static_cast<off_t>(member.size());
  const Case cases[] = {
      {"emptied", cut_to(0), ErrorKind::unexpected_eof},
      {"cut in the deflate data", cut_to(size / 2), ErrorKind::unexpected_eof},
      {"cut in the trailer", cut_to(size - 3), ErrorKind::unexpected_eof},
      {"stored data overwritten", write_at(size / 2, test::bytes_of("overwritten")), ErrorKind::invalid_input},
      {"grown by a tail", write_at(size, ByteVec(5 << 20, 0x33)), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write("changing.gz", member);
    Result<InputFile> file = open_input_file(path.c_str());
    ASSERT_TRUE(file.ok());
    struct stat st;
    ASSERT_EQ(fstat(file->fd(), &st), 0);
    c.change(path);
    Result<ImageBuffer> compressed = read_to_end(file->fd(), static_cast<std::size_t>(st.st_size));
    ASSERT_TRUE(compressed.ok()) << c.what;
    Result<ImageBuffer> out = decode_gzip_member(compressed->bytes());
    if (!c.kind) {
      ASSERT_TRUE(out.ok()) << c.what << ": " << describe(out.error());
      EXPECT_EQ(ByteVec(out->bytes().begin(), out->bytes().end()), payload) << c.what;
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_EQ(out.error().kind, *c.kind) << c.what << ": " << describe(out.error());
  }
}

// A regular file whose read fails (as on a failing disk) gives the system's error. Reading the
// process's own memory at address 0 fails with EIO.
TEST_F(GzipFile, FailedReadOfARegularFileIsTheSystemsError) {
  Result<InputFile> file = open_input_file("/proc/self/mem");
  ASSERT_TRUE(file.ok());
  Result<ImageBuffer> in = read_to_end(file->fd(), 4096);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().kind, ErrorKind::os);
  EXPECT_EQ(in.error().os_errno, EIO);
}

TEST_F(GzipFile, CharacterDeviceIsReadToItsEnd) {
  Result<ImageBuffer> out = decode_path("/dev/null");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, ErrorKind::unexpected_eof);
}

// A pipe cannot be mapped; its data arrives in pieces and runs past the first read buffer.
TEST_F(GzipFile, FifoIsRead) {
  const ByteVec payload = sample_payload(4 << 20, 5);
  const ByteVec member = test::gzip_member(payload, {}, 0);  // stored, so larger than a read buffer
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PipeWriter writer([&] { return open(fifo.c_str(), O_WRONLY); }, member);
  Result<ImageBuffer> out = decode_path(fifo);
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_EQ(ByteVec(out->bytes().begin(), out->bytes().end()), payload);
}

// A pipe whose writer goes on after the first member (another member, garbage, or a stream that
// never ends) is read only up to that member's trailer: the decoding must not wait for its end.
TEST_F(GzipFile, FifoIsReadOnlyUpToTheEndOfTheFirstMember) {
  const ByteVec payload = sample_payload(300000, 6);
  ByteVec stream = test::gzip_member(payload);
  const std::size_t member_size = stream.size();
  stream.resize(member_size + (std::size_t{64} << 20), 0x5A);  // stands for a stream without end
  const std::string fifo = dir.path() + "/endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PipeWriter writer([&] { return open(fifo.c_str(), O_WRONLY); }, stream);
  Result<ImageBuffer> out = decode_path(fifo);
  const std::size_t written = writer.join();
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_EQ(ByteVec(out->bytes().begin(), out->bytes().end()), payload);
  // The pipe's buffer and one read of the decoder may hold bytes beyond the member, no more.
  EXPECT_LT(written, member_size + (std::size_t{4} << 20));
}

// gzip itself as the producer, with a name in the header and data beyond one deflate block.
TEST_F(GzipFile, OutputOfTheGzipTool) {
  const ByteVec payload = sample_payload(1 << 20, 7);
  const std::string raw = dir.write("payload.bin", payload);
  test::run_checked({"gzip", "-9", "-k", raw});
  Result<ImageBuffer> out = decode_path(raw + ".gz");
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_EQ(ByteVec(out->bytes().begin(), out->bytes().end()), payload);
}

// Lengths are compared modulo 2^32, and the length hint of such an image is too small by 4 GiB.
// Memory-hungry (over 4 GiB) and about 25 s: run with FWREPORT_SLOW_TESTS=1 (.ci/run does, in its plain build).
TEST(GzipMemberSlow, ImageOfMoreThanFourGiB) {
  const char* slow = std::getenv("FWREPORT_SLOW_TESTS");
  if (!slow || std::string(slow) != "1") GTEST_SKIP() << "set FWREPORT_SLOW_TESTS=1 to run";
  const std::uint64_t size = (std::uint64_t{1} << 32) + 12345;
  test::ScratchDir dir;
  const std::string path = dir.write("zeros.gz", test::gzip_member_of_zeros(size - 1, {1}));
  Result<InputFile> file = open_input_file(path.c_str());
  ASSERT_TRUE(file.ok());
  Result<ImageBuffer> out = decode_first_member(*file);
  ASSERT_TRUE(out.ok()) << describe(out.error());
  ASSERT_EQ(out->size(), size);
  EXPECT_EQ(out->data()[size - 1], 1);
  EXPECT_EQ(out->data()[size - 2], 0);
  EXPECT_EQ(out->data()[std::uint64_t{1} << 32], 0);
}

}  // namespace
}  // namespace fw
