// Runs the fwreport binary with a controlled argument list and standard streams.
#pragma once

#include <string>
#include <vector>

namespace fw::test {

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] included; may be empty
  bool close_stdout = false;      // start the tool with descriptor 1 closed
  bool close_stderr = false;      // start the tool with descriptor 2 closed
  bool stdout_broken_pipe = false;  // stdout is a pipe whose reader has already gone
  std::string stdout_file;        // when set, stdout is this file opened for writing (e.g. /dev/full)
  int run_as_id = -1;             // when >= 0, the child drops to this uid and gid before execve (root only)
  int stdin_fd = -1;              // when >= 0, the tool's standard input (otherwise /dev/null)
  unsigned long long address_space_limit = 0;  // when not 0, the tool's RLIMIT_AS in bytes
};

// AddressSanitizer reserves terabytes of shadow memory, so runs under an address-space limit cannot
// work in a build that uses it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
#else
inline constexpr bool address_sanitizer = false;
#endif

struct RunResult {
  int status = -1;    // exit status, or -1 when killed by a signal
  int signal = 0;     // the terminating signal, or 0
  std::string out;    // what reached standard output (empty when redirected elsewhere)
  std::string err;    // what reached standard error
};

RunResult run_fwreport(const RunOptions& options);

// Shorthand: run with these arguments after a program name of "fwreport".
RunResult run_fwreport(const std::vector<std::string>& args);

}  // namespace fw::test
