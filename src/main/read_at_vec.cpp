// The in-memory positioned reader.
#include "main/read_at_vec.h"

#include <cstring>

namespace fw {

Result<std::size_t> ReadAtVec::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  // The read is whole or an error, never short. The memcpy is skipped for an empty buffer, whose
  // data pointer may be null.
  std::optional<Bytes> src = checked_subspan(data_, offset, buf.size());
  if (!src) return Error{ErrorKind::unexpected_eof, "Read past end of buffer"};
  if (!buf.empty()) std::memcpy(buf.data(), src->data(), buf.size());
  return buf.size();
}

}  // namespace fw
