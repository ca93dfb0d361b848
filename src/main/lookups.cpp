// Look-ups of regular files in the opened filesystem: a fresh scan of the entry list per call.
#include "main/lookups.h"

#include <array>
#include <cstdint>

#include "util/utf8.h"

namespace fw {

std::optional<squashfs::FileReader> get_filereader(const squashfs::Filesystem& read_filesystem,
                                                   std::string_view fullpath) {
  for (const squashfs::Entry& node : read_filesystem.entries()) {
    // Byte equality alone: the wanted path is UTF-8, so a stored path that is not never matches.
    if (node.path != fullpath) continue;
    // Another kind at the wanted path does not end the search.
    if (node.kind != squashfs::EntryKind::regular_file) continue;
    Result<squashfs::FileReader> reader = read_filesystem.open_file(node);
    if (!reader) return std::nullopt;
    return std::move(*reader);
  }
  return std::nullopt;
}

#ifdef FWREPORT_FUZZING
// Fuzzing builds leave out files recorded as larger than this: a mutated sparse file can claim
// gigabytes of holes that really read as zeros, and reading it whole is correct but only runs into the
// fuzzer's memory and time limits.
constexpr std::uint64_t max_text_size = std::uint64_t{16} << 20;
#else
constexpr std::uint64_t max_text_size = UINT64_MAX;
#endif

std::optional<std::string> read_file_to_string(const squashfs::Filesystem& read_filesystem,
                                               std::string_view fullpath) {
  std::optional<squashfs::FileReader> reader = get_filereader(read_filesystem, fullpath);
  if (!reader || reader->size() > max_text_size) return std::nullopt;
  // The text grows with what the reader delivers (the string's geometric growth), never by the
  // recorded size, which nothing has checked: a file recorded as huge whose later block fails gives
  // nothing at once, and only content that really arrives can run out of memory.
  std::string text;
  std::array<std::uint8_t, 8192> buf;
  for (;;) {
    Result<std::size_t> n = reader->read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool file_exists(const squashfs::Filesystem& read_filesystem, std::string_view fullpath) {
  return get_filereader(read_filesystem, fullpath).has_value();
}

}  // namespace fw
