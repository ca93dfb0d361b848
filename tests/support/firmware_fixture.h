// Firmware images for end-to-end tests: a root tree in a temporary directory, built by the image script.
#pragma once

#include <string>
#include <vector>

#include "support/scratch.h"

namespace fw::test {

// One entry of a root tree; `path` is relative to the tree's root, parent directories are made as needed.
struct TreeNode {
  enum class Kind { file, directory, symlink };
  Kind kind;
  std::string path;
  std::string data;  // a file's content or a link's target
};

TreeNode file(std::string path, std::string content = {});
TreeNode directory(std::string path);
TreeNode symlink(std::string path, std::string target);

// A temporary directory below $TMPDIR (or /tmp), removed with everything in it on destruction.
class FirmwareFixture {
 public:
  // Writes `tree` and builds `<name>.img.gz` from it with the image script and its `options` (the
  // script's own options, then "--" and mksquashfs options if wanted). Returns the image's path;
  // throws std::runtime_error with the script's messages when the build fails.
  std::string build_image(const std::string& name, const std::vector<TreeNode>& tree,
                          const std::vector<std::string>& options = {});

 private:
  TempDir tmp_;
  std::string dir_ = tmp_.path().string();
};

}  // namespace fw::test
