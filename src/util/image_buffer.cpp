// Anonymous-mapping storage for the image buffer.
#include "util/image_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace fw {

namespace {

// 2 MiB (2 << 20 = 2097152); every mapped length is a multiple of it, and being a power of two
// makes the mask in round_up work.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// Zero becomes one huge page, so mmap never gets a zero length; 3 MiB becomes 4 MiB; 0 is returned
// when the sum would overflow, and callers turn that into out_of_memory.
std::size_t round_up(std::size_t n) {
  if (n == 0) return huge_page;
  if (n > SIZE_MAX - (huge_page - 1)) return 0;
  return (n + huge_page - 1) & ~(huge_page - 1);
}

Error oom() { return Error{ErrorKind::out_of_memory, {}}; }

}  // namespace

// The moved-from buffer is left with capacity 0, so its destructor unmaps nothing.
ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  // Without this guard a self-move would unmap the mapping and then take back the null pointer.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ImageBuffer::~ImageBuffer() { release(); }

void ImageBuffer::release() {
  if (capacity_ != 0) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Result<ImageBuffer> ImageBuffer::with_capacity(std::size_t capacity) {
  ImageBuffer buffer;
  if (Status s = buffer.reserve(capacity); !s) return std::move(s).error();
  return buffer;
}

Result<ImageBuffer> ImageBuffer::copy_of(Bytes bytes) {
  Result<ImageBuffer> buffer = with_capacity(bytes.size());
  if (!buffer) return buffer;
  if (!bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
  buffer->set_size(bytes.size());
  return buffer;
}

Status ImageBuffer::reserve(std::size_t capacity) {
  // The capacity_ test makes reserve(0) on an empty buffer still map one huge page.
  if (capacity_ != 0 && capacity <= capacity_) return {};
  std::size_t mapped = round_up(capacity);
  if (mapped == 0) return oom();
  void* p;
  if (capacity_ == 0) {
    p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The mapping may move, so data_ is taken from the result and earlier pointers into the buffer
    // stop being valid.
    p = mremap(data_, capacity_, mapped, MREMAP_MAYMOVE);
  }
  if (p == MAP_FAILED) return oom();
  madvise(p, mapped, MADV_HUGEPAGE);  // advisory: failure only costs speed
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = mapped;
  return {};
}

Status ImageBuffer::grow() {
  const std::size_t current = capacity_;
  // Tries doubling first, then halves the step down to one huge page: at 8 MiB it tries +8, +4 and
  // +2 MiB; an empty buffer tries only 2 MiB.
  for (std::size_t step = std::max(current, huge_page); step >= huge_page; step /= 2) {
    if (current <= SIZE_MAX - step && reserve(current + step)) return {};
  }
  return oom();
}

void ImageBuffer::shrink_to_fit() {
  // A size of 0 still keeps one huge page.
  const std::size_t kept = round_up(size_);
  if (capacity_ == 0 || kept >= capacity_) return;
  // Shrinking in place cannot move the data; should the kernel still refuse, the buffer stays as it is.
  if (mremap(data_, capacity_, kept, 0) != MAP_FAILED) capacity_ = kept;
}

void ImageBuffer::set_size(std::size_t size) {
  assert(size <= capacity_);
  size_ = size;
}

}  // namespace fw
