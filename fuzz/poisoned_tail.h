// Marks the unused tail of an image buffer's mapping as off limits to AddressSanitizer.
//
// The image buffer is an anonymous mapping rounded up to whole huge pages, so a read a little past
// the image's last byte lands in mapped memory and goes unnoticed. Poisoning the tail makes such a
// read a sanitizer report. Without AddressSanitizer the macros do nothing.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>

#include "util/image_buffer.h"

namespace fw::fuzz {

class PoisonedTail {
 public:
  explicit PoisonedTail(ImageBuffer& image)
      : begin_(image.data() + image.size()), length_(image.capacity() - image.size()) {
    ASAN_POISON_MEMORY_REGION(begin_, length_);
  }
  // Declared before the owner of the image, so this runs after the mapping is gone; the shadow
  // must be cleared for whatever is mapped there next.
  ~PoisonedTail() { ASAN_UNPOISON_MEMORY_REGION(begin_, length_); }
  PoisonedTail(const PoisonedTail&) = delete;
  PoisonedTail& operator=(const PoisonedTail&) = delete;

 private:
  std::uint8_t* begin_;
  std::size_t length_;
};

}  // namespace fw::fuzz
