// Runs the fwreport binary with a controlled argument list and standard streams.
#pragma once

#include <cstdint>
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
  std::uint64_t address_space_limit = 0;  // when > 0, the child's RLIMIT_AS in bytes
};

// Whether the tool is built with AddressSanitizer (the tests are built alike), whose shadow memory
// cannot live under an address-space limit: tests that set one skip themselves there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool built_with_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool built_with_asan = true;
#else
inline constexpr bool built_with_asan = false;
#endif
#else
inline constexpr bool built_with_asan = false;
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
