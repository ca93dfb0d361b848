// Start-up of the process: signals and the three standard descriptors.
#include "main/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace fw {

namespace {

// Opens the null device on `fd` when `fd` is closed. Descriptors 0, 1 and 2 are settled in order, so
// the lowest free number open() returns is `fd` itself; dup2 covers the case where it is not.
Status reopen_if_closed(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return {};
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) return os_error(errno);
  if (null_fd != fd) {
    int moved = dup2(null_fd, fd);
    int saved = errno;
    close(null_fd);
    if (moved < 0) return os_error(saved);
  }
  return {};
}

}  // namespace

Status prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (Status reopened = reopen_if_closed(fd); !reopened) return reopened;
  }
  return {};
}

}  // namespace fw
