// Loaded into the tool with LD_PRELOAD: write(2) on the descriptors listed in FWREPORT_ZERO_WRITE_FDS
// (digits, e.g. "12") returns 0 without writing, as some FUSE files opened with direct I/O do.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool writes_nothing(int fd) {
  const char* fds = std::getenv("FWREPORT_ZERO_WRITE_FDS");
  return fds != nullptr && fd >= 0 && fd <= 9 && std::strchr(fds, '0' + fd) != nullptr;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const auto real_write = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  if (count > 0 && writes_nothing(fd)) return 0;
  return real_write(fd, buf, count);
}
