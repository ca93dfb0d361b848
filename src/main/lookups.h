// Look-ups of regular files in the opened filesystem by exact absolute path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "squashfs/filesystem.h"

namespace fw {

// A reader over the first regular file whose path equals `fullpath` byte for byte, or nothing.
std::optional<squashfs::FileReader> get_filereader(const squashfs::Filesystem& read_filesystem,
                                                   std::string_view fullpath);

// The whole content of that file when it reads without error and is valid UTF-8; nothing otherwise.
std::optional<std::string> read_file_to_string(const squashfs::Filesystem& read_filesystem,
                                               std::string_view fullpath);

// Whether such a regular file exists; its content is never read.
bool file_exists(const squashfs::Filesystem& read_filesystem, std::string_view fullpath);

}  // namespace fw
