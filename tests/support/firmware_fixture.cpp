// Firmware images for end-to-end tests, built by the repository's image script.
#include "support/firmware_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace fw::test {

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
        fs::create_symlink(node.data, path);
        break;
    }
  }
}

// Runs `argv` with standard output and error going to `log`; returns the exit status, or -1.
int run_logged(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

TreeNode file(std::string path, std::string content) {
  return {TreeNode::Kind::file, std::move(path), std::move(content)};
}
TreeNode directory(std::string path) { return {TreeNode::Kind::directory, std::move(path), {}}; }
TreeNode symlink(std::string path, std::string target) {
  return {TreeNode::Kind::symlink, std::move(path), std::move(target)};
}

FirmwareFixture::FirmwareFixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwreport-fixture.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  dir_ = pattern;
}

FirmwareFixture::~FirmwareFixture() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string FirmwareFixture::build_image(const std::string& name, const std::vector<TreeNode>& tree,
                                         const std::vector<std::string>& options) {
  const fs::path root = fs::path(dir_) / (name + ".tree");
  const std::string image = (fs::path(dir_) / (name + ".img.gz")).string();
  write_tree(root, tree);
  std::vector<std::string> argv = {"bash", std::string(FWREPORT_SOURCE_DIR) + "/tools/make-firmware-image.sh"};
  // The script takes its positional arguments before an optional "--" and the mksquashfs options.
  auto dashes = options.begin();
  while (dashes != options.end() && *dashes != "--") ++dashes;
  argv.insert(argv.end(), options.begin(), dashes);
  argv.push_back(root.string());
  argv.push_back(image);
  argv.insert(argv.end(), dashes, options.end());
  const fs::path log = fs::path(dir_) / (name + ".log");
  if (run_logged(argv, log) != 0) {
    throw std::runtime_error("building " + name + " failed: " + read_whole(log));
  }
  fs::remove_all(root);
  return image;
}

}  // namespace fw::test
