// Opening the image file and decoding its first gzip member.
#include "gzip/gzip_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

namespace {

// A read-only private mapping of a whole regular file, unmapped when it goes.
class FileMapping {
 public:
  FileMapping(void* data, std::size_t size) : data_(data), size_(size) {}
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { munmap(data_, size_); }
  Bytes bytes() const { return Bytes(static_cast<const std::uint8_t*>(data_), size_); }

 private:
  void* data_;
  std::size_t size_;
};

// Maps a non-empty regular file; nothing when the file is of another kind or the kernel refuses.
std::optional<FileMapping> map_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  auto size = static_cast<std::size_t>(st.st_size);
  // Mapping skips the copy that read(2) makes into fresh memory. (MAP_POPULATE measured slower.)
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::nullopt;
  return std::optional<FileMapping>(std::in_place, p, size);
}

}  // namespace

Result<ImageBuffer> decode_first_member(InputFile& file) {
  if (std::optional<FileMapping> mapping = map_file(file.fd())) {
    return decode_gzip_member(mapping->bytes());
  }
  // Pipes and devices are decoded as they are read, and read no further than the member's end.
  // A directory fails at its first read with the system's is-a-directory error.
  return decode_gzip_member_from(file.fd());
}

}  // namespace fw
