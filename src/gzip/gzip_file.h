// Opening the compressed image and decoding its first gzip member into an ImageBuffer.
#pragma once

#include "util/image_buffer.h"
#include "util/result.h"

namespace fw {

// An image file opened for reading. Owns its descriptor (and any mapping of it).
class InputFile {
 public:
  InputFile() = default;
  explicit InputFile(int fd) : fd_(fd) {}
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `path` read-only; the operating system's error on failure.
Result<InputFile> open_input_file(const char* path);

// Decodes the first gzip member of `file` into a new image buffer, checking header and trailer.
Result<ImageBuffer> decode_first_member(InputFile& file);

}  // namespace fw
