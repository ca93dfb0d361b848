// The decompressed disk image: one contiguous, growable byte buffer in an anonymous mapping.
//
// First touch of fresh 4 KiB pages dominates decoding time on our machines, so the mapping asks for
// transparent huge pages, and growth uses mremap, which moves page tables rather than bytes.
// Allocation failures are reported as errors, never by aborting.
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
  // Sets the number of valid bytes; `size` must not exceed the capacity.
  void set_size(std::size_t size);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  Bytes bytes() const { return Bytes(data_, size_); }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes mapped; 0 means nothing is mapped
};

}  // namespace fw
