// Standard output without a user-space buffer: every print is one whole line, so writing it at once
// is exactly line buffering, and nothing is ever left to flush at exit.
#include "main/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "util/result.h"

namespace fw {

namespace {

// Writes all of `text` to `fd`. Interrupted writes are repeated and partial ones continued; a write
// that fails, or that takes no byte at all, ends the attempt, since repeating it could go on forever.
Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return Error{ErrorKind::write_zero, "the output took none of " + std::to_string(text.size()) + " bytes"};
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

void print(std::string_view text) {
  if (Status written = write_all(STDOUT_FILENO, text); !written) {
    fatal("failed printing to stdout", written.error());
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
