// Fuzz target: SquashFS open, the whole entry list, and every regular file read to its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "squashfs/filesystem.h"
#include "fuzz/poisoned_tail.h"
#include "util/image_buffer.h"

namespace {

using fw::squashfs::Entry;
using fw::squashfs::EntryKind;

// Paths are "/" for the root and otherwise "/" + names; no name is empty, "." or "..".
bool well_formed_path(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void read_to_end(const fw::squashfs::Filesystem& fs, const Entry& entry) {
  fw::Result<fw::squashfs::FileReader> reader = fs.open_file(entry);
  if (!reader) return;
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t total = 0;
  while (true) {
    fw::Result<std::size_t> n = reader->read(buf);
    if (!n || *n == 0) break;
    if (*n > buf.size()) std::abort();
    total += *n;
    // A reader delivers the recorded size and not a byte more.
    if (total > reader->size()) std::abort();
    // A mutated sparse file can claim gigabytes of zeros; its first 16 MiB exercise the reader enough.
    if (total >= (std::uint64_t{16} << 20)) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fw::Result<fw::ImageBuffer> image = fw::ImageBuffer::copy_of(fw::Bytes(data, size));
  if (!image) return 0;
  fw::fuzz::PoisonedTail tail(*image);
  fw::Result<fw::squashfs::Filesystem> fs = fw::squashfs::Filesystem::open(std::move(*image), 0);
  if (!fs) return 0;
  const std::vector<Entry>& entries = fs->entries();
  if (entries.empty() || entries.front().path != "/" || entries.front().kind != EntryKind::directory) std::abort();
  for (const Entry& entry : entries) {
    if (!well_formed_path(entry.path)) std::abort();
    if (entry.kind == EntryKind::regular_file) read_to_end(*fs, entry);
  }
  return 0;
}
