// Opening the image file and decoding its first gzip member.
#include "gzip/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

Result<ImageBuffer> decode_first_member(InputFile&) {
  return Error{ErrorKind::unsupported, "gzip decoding not built yet"};
}

}  // namespace fw
