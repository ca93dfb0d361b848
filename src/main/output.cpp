// Standard output without a user-space buffer: every print is one whole line, so writing it at once
// is exactly line buffering, and nothing is ever left to flush at exit.
#include "main/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace fw {

namespace {

// Writes all of `text` to `fd`; returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void print(std::string_view text) {
  if (int err = write_all(STDOUT_FILENO, text); err != 0) {
    fatal("failed printing to stdout", os_error(err));
  }
}

void fatal(std::string_view message, const Error& error) { fatal(message, describe(error)); }

void fatal(std::string_view message, std::string_view description) {
  std::string line;
  line.reserve(message.size() + description.size() + 3);
  line.append(message).append(": ").append(description).append("\n");
  (void)write_all(STDERR_FILENO, line);  // standard error may be gone; the status still tells
  std::_Exit(101);
}

}  // namespace fw
