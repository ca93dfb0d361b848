// Filling a whole destination through the positioned-read interface.
#include "partition/read_exact.h"

#include <algorithm>
#include <utility>

namespace fw {

Status read_exact(const ReadAt& reader, std::uint64_t offset, std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    Result<std::size_t> n = reader.read_at(offset, buf);
    if (!n) {
      if (n.error().kind == ErrorKind::interrupted) continue;
      return std::move(n).error();
    }
    if (*n == 0) return Error{ErrorKind::unexpected_eof, "failed to fill whole buffer"};
    // A reader never reports more than it was asked for; clamping keeps a faulty one in bounds.
    std::size_t got = std::min(*n, buf.size());
    offset += got;
    buf = buf.subspan(got);
  }
  return {};
}

}  // namespace fw
