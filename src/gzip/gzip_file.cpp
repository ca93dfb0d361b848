// Opening the image file and decoding its first gzip member.
#include "gzip/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "gzip/gzip_member.h"

namespace fw {

InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

Result<InputFile> open_input_file(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return InputFile(fd);
}

Result<ImageBuffer> read_to_end(int fd, std::size_t expected_size) {
  // One byte of room beyond the expected size, so that the read which sees the end needs no growth.
  Result<ImageBuffer> in = ImageBuffer::with_capacity(expected_size + 1);
  if (!in) return in;
  for (;;) {
    if (in->size() == in->capacity()) {
      if (Status s = in->grow(); !s) return std::move(s).error();
    }
    ssize_t n;
    do {
      n = read(fd, in->data() + in->size(), in->capacity() - in->size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return os_error(errno);
    if (n == 0) return in;
    in->set_size(in->size() + static_cast<std::size_t>(n));
  }
}

namespace {

// A file that is not gzip at all is refused from its first bytes, before the whole of it is read
// into memory. A header that does not end within them is left to the full decode, and so is a
// failed read, which the full read meets again.
Status check_header_start(int fd) {
  std::array<std::uint8_t, 4096> head;
  ssize_t n;
  do {
    n = pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  Result<std::size_t> header = parse_gzip_header(Bytes(head.data(), static_cast<std::size_t>(n)));
  if (!header && header.error().kind != ErrorKind::unexpected_eof) return std::move(header).error();
  return {};
}

}  // namespace

Result<ImageBuffer> decode_first_member(InputFile& file) {
  // A regular file is read rather than mapped: a read that fails or a file that shrinks then gives
  // an error or a truncation instead of a bus error while the mapping is inflated.
  struct stat st;
  if (fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (Status s = check_header_start(file.fd()); !s) return std::move(s).error();
    Result<ImageBuffer> compressed = read_to_end(file.fd(), static_cast<std::size_t>(st.st_size));
    if (!compressed) return compressed;
    return decode_gzip_member(compressed->bytes());
  }
  // Pipes and devices are decoded as they are read, and read no further than the member's end.
  // A directory fails at its first read with the system's is-a-directory error.
  return decode_gzip_member_from(file.fd());
}

}  // namespace fw
