// Firmware images for end-to-end tests, built by the repository's image script.
#include "support/firmware_fixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/run_tool.h"

namespace fw::test {

namespace fs = std::filesystem;

namespace {

// Nodes are applied in order and each creates its own parents. A later file at the same path
// replaces the earlier content. A symlink whose path already exists makes create_symlink throw
// std::filesystem_error.
void write_tree(const fs::path& root, const std::vector<TreeNode>& tree) {
  fs::create_directories(root);
  for (const TreeNode& node : tree) {
    const fs::path path = root / node.path;
    fs::create_directories(path.parent_path());
    switch (node.kind) {
      case TreeNode::Kind::file: {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(node.data.data(), static_cast<std::streamsize>(node.data.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
        break;
      }
      case TreeNode::Kind::directory:
        fs::create_directories(path);
        break;
      case TreeNode::Kind::symlink:
        // The target is stored as given and not resolved, so links may dangle or point outside the
        // tree.
        fs::create_symlink(node.data, path);
        break;
    }
  }
}

}  // namespace

TreeNode file(std::string path, std::string content) {
  return {TreeNode::Kind::file, std::move(path), std::move(content)};
}
TreeNode directory(std::string path) { return {TreeNode::Kind::directory, std::move(path), {}}; }
TreeNode symlink(std::string path, std::string target) {
  return {TreeNode::Kind::symlink, std::move(path), std::move(target)};
}

// Both the tree and the image live in the fixture's directory. The tree is removed only after a
// successful build; if run_checked throws, it stays there until the directory itself is removed.
std::string FirmwareFixture::build_image(const std::string& name, const std::vector<TreeNode>& tree,
                                         const std::vector<std::string>& options) {
  const fs::path root = fs::path(dir_) / (name + ".tree");
  const std::string image = (fs::path(dir_) / (name + ".img.gz")).string();
  write_tree(root, tree);
  std::vector<std::string> argv = {"bash", std::string(FWREPORT_SOURCE_DIR) + "/tools/make-firmware-image.sh"};
  // The script takes its positional arguments before an optional "--" and the mksquashfs options.
  auto dashes = options.begin();
  while (dashes != options.end() && *dashes != "--") ++dashes;
  // Options before "--" go ahead of the root and image paths, and the rest follow them. For
  // example, {"a", "--", "b"} gives script a root image -- b.
  argv.insert(argv.end(), options.begin(), dashes);
  argv.push_back(root.string());
  argv.push_back(image);
  argv.insert(argv.end(), dashes, options.end());
  run_checked(argv);
  fs::remove_all(root);
  return image;
}

}  // namespace fw::test
