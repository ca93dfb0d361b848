// Scratch space for tests.
#include "support/scratch.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace fw::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fwreport-test-XXXXXX";
  // mkdtemp replaces the XXXXXX and creates the directory. An empty TMPDIR is treated as unset.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace fw::test
