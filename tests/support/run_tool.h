// Runs child processes for tests: the fwreport binary with a controlled argument list and standard
// streams, and the helper programs that build fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw::test {

// AddressSanitizer reserves terabytes of address space, so an address-space limit cannot be set
// on a sanitizer build of the tool; tests that need one skip there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer_build = true;
#else
inline constexpr bool address_sanitizer_build = false;
#endif
#else
inline constexpr bool address_sanitizer_build = false;
#endif

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] included; may be empty
  bool close_stdout = false;      // start the tool with descriptor 1 closed
  bool close_stderr = false;      // start the tool with descriptor 2 closed
  bool stdout_broken_pipe = false;  // stdout is a pipe whose reader has already gone
  std::string stdout_file;        // when set, stdout is this file opened for writing (e.g. /dev/full)
  int run_as_id = -1;             // when >= 0, the child drops to this uid and gid before execve (root only)
  std::uint64_t address_space_limit = 0;  // when > 0, RLIMIT_AS of the child in bytes (not under ASan)
  std::vector<std::string> env;   // the child's environment, "NAME=value" entries (empty by default)
  int stdin_fd = -1;              // when >= 0, the tool's standard input (otherwise /dev/null)
};

struct RunResult {
  int status = -1;    // exit status, or -1 when killed by a signal
  int signal = 0;     // the terminating signal, or 0
  std::string out;    // what reached standard output (empty when redirected elsewhere)
  std::string err;    // what reached standard error
};

// Runs the binary under test with the environment of `options` (empty by default).
RunResult run_fwreport(const RunOptions& options);

// Shorthand: run with these arguments after a program name of "fwreport".
RunResult run_fwreport(const std::vector<std::string>& args);

// Runs `argv` (argv[0] is searched on PATH) with no shell and the test's own environment; returns
// what it printed. Throws std::runtime_error, with the command and its messages, when it does not
// exit with status 0.
RunResult run_checked(const std::vector<std::string>& argv);

}  // namespace fw::test
