// The global operator new family: running out of memory prints one line and aborts.
//
// Linked into the executable only (not the run library), so that tests and fuzz targets keep the
// usual allocator. The image buffer does not come through here: it grows by mmap and reports failure
// as an error of its own.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

// Writes "memory allocation of <size> bytes failed" to standard error without allocating, then aborts.
[[noreturn]] void allocation_failed(std::size_t size) {
  char line[64];
  constexpr char kHead[] = "memory allocation of ";
  constexpr char kTail[] = " bytes failed\n";
  std::size_t n = 0;
  for (char c : std::string_view(kHead)) line[n++] = c;
  char digits[24];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (d > 0) line[n++] = digits[--d];
  for (char c : std::string_view(kTail)) line[n++] = c;
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(STDERR_FILENO, line + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  std::abort();
}

// malloc and posix_memalign return a null pointer (or an error) on failure and never throw.
void* try_allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* try_allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

void* allocate(std::size_t size) {
  if (void* p = try_allocate(size)) return p;
  allocation_failed(size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (void* p = try_allocate_aligned(size, alignment)) return p;
  allocation_failed(size);
}

}  // namespace

// Ordinary allocations: failure ends the process.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t al) { return allocate_aligned(size, al); }
void* operator new[](std::size_t size, std::align_val_t al) { return allocate_aligned(size, al); }

// The nothrow forms keep their contract: the caller asked to see the failure (the standard library's
// temporary buffers fall back to slower algorithms), so they return null. They must be replaced all the
// same: the library's own versions call the throwing form above, which would abort instead.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return try_allocate_aligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return try_allocate_aligned(size, al);
}

// Every form of delete releases with free, matching the allocations above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
