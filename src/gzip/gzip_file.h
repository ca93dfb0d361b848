// Opening the compressed image and decoding its first gzip member into an ImageBuffer.
#pragma once

#include "util/image_buffer.h"
#include "util/result.h"

namespace fw {

// An image file opened for reading. Owns its descriptor; the file is only ever read, never mapped.
class InputFile {
 public:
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
// A regular file is read whole into memory first and decoded from there; the compressed bytes are
// released once the image is decoded. Pipes and devices are decoded as they are read.
Result<ImageBuffer> decode_first_member(InputFile& file);

// Reads `fd` until read(2) reports the end of the file, into a buffer sized first for
// `expected_size` bytes (the size the file had when asked). The file may have shrunk or grown
// since: what is read is what counts.
Result<ImageBuffer> read_to_end(int fd, std::size_t expected_size);

}  // namespace fw
