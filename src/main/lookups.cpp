// Look-ups of regular files in the opened filesystem.
#include "main/lookups.h"

namespace fw {

std::optional<squashfs::FileReader> get_filereader(const squashfs::Filesystem&, std::string_view) {
  return std::nullopt;
}

std::optional<std::string> read_file_to_string(const squashfs::Filesystem&, std::string_view) {
  return std::nullopt;
}

bool file_exists(const squashfs::Filesystem&, std::string_view) { return false; }

}  // namespace fw
