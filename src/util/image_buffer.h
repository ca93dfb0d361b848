// The decompressed disk image: one contiguous, growable byte buffer in an anonymous mapping.
//
// The mapping asks for transparent huge pages, since the first touch of fresh 4 KiB pages is what
// decoding a large image mostly pays for, and it grows with mremap, which moves page tables rather
// than bytes. It is an ordinary, accounted mapping: when the system will not give the memory, the
// mapping fails here rather than the process being killed later while it writes the image.
//
// Its allocation failures are out_of_memory errors (see ErrorKind::out_of_memory for the whole rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/byte_reader.h"
#include "util/result.h"

namespace fw {

class ImageBuffer {
 public:
  ImageBuffer() = default;
  ImageBuffer(ImageBuffer&& other) noexcept;
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  ~ImageBuffer();

  // A buffer with room for `capacity` bytes and size 0 (out_of_memory when it cannot be had).
  static Result<ImageBuffer> with_capacity(std::size_t capacity);
  // A buffer holding a copy of `bytes` (tests and fuzz targets).
  static Result<ImageBuffer> copy_of(Bytes bytes);

  // Grows the capacity to at least `capacity`, keeping the contents (out_of_memory on failure).
  Status reserve(std::size_t capacity);
  // Grows the capacity for a buffer filled as data arrives: doubles it, or adds less when the system
  // refuses that much, so only memory that is actually needed can fail (out_of_memory when not even
  // one more huge page can be had).
  Status grow();
  // Gives back the capacity beyond the size (rounded up to a huge page).
  void shrink_to_fit();
  // Sets the number of valid bytes; `size` must not exceed the capacity.
  void set_size(std::size_t size);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  Bytes bytes() const { return Bytes(data_, size_); }

 private:
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes mapped; 0 means nothing is mapped
};

}  // namespace fw
