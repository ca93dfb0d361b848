// Scratch space and child processes for tests: a temporary directory and running a program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw::test {

// A fresh directory below $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `argv` (argv[0] is searched on PATH) with no shell. Standard output and error go to the file
// `log` when one is named, and are discarded otherwise. Returns the exit status, or -1 when the
// program could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv, const std::string& log = {});

}  // namespace fw::test
