// Bounds-checked little-endian reading over a byte span.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace fw {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t load_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // x86-64 and every target we build for are little-endian
}
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
static_assert(std::endian::native == std::endian::little, "fwreport assumes a little-endian host");

// The sub-span [offset, offset + length) of `data`, or nothing when it does not lie inside.
// Written so that neither the sum nor the comparison can overflow.
inline std::optional<Bytes> checked_subspan(Bytes data, std::uint64_t offset, std::uint64_t length) {
  if (offset > data.size() || length > data.size() - offset) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// A cursor that is consumed as it is read. A read beyond the end sets a sticky failure and yields
// zeros, so a header can be read as a straight list of fields and checked once with ok().
class ByteReader {
 public:
  explicit ByteReader(Bytes data) : data_(data) {}

  std::uint8_t u8() { const std::uint8_t* p = take(1); return p ? p[0] : 0; }
  std::uint16_t u16() { const std::uint8_t* p = take(2); return p ? load_le16(p) : 0; }
  std::uint32_t u32() { const std::uint8_t* p = take(4); return p ? load_le32(p) : 0; }
  std::uint64_t u64() { const std::uint8_t* p = take(8); return p ? load_le64(p) : 0; }
  Bytes bytes(std::size_t n) { const std::uint8_t* p = take(n); return p ? Bytes(p, n) : Bytes(); }
  void skip(std::size_t n) { take(n); }

  bool ok() const { return ok_; }
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  const std::uint8_t* take(std::size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

  Bytes data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace fw
