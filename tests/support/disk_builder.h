// Byte-level fixtures for the loading tests: gzip members, MBR sectors, GPT disks, scratch files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/little_endian.h"
#include "support/scratch.h"

namespace fw::test {

using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes_of(const std::string& text);

// Raw deflate data (no header or trailer) made by zlib.
ByteVec raw_deflate(const ByteVec& payload, int level = 6);

// The optional header fields of a gzip member.
struct GzipHeader {
  std::optional<ByteVec> extra;
  std::optional<std::string> name;     // written with its closing zero byte
  std::optional<std::string> comment;  // likewise
  bool header_crc = false;
};

// A complete gzip member: our own header, zlib's raw deflate, CRC-32 and length trailer.
ByteVec gzip_member(const ByteVec& payload, const GzipHeader& header = {}, int level = 6);

// A gzip member of `zero_count` zero bytes followed by `last`, built quickly from copies of one
// deflated run of zeros: a few MB for several GiB of payload (gzip bombs, lengths past 2^32).
ByteVec gzip_member_of_zeros(std::uint64_t zero_count, const ByteVec& last = {});

struct MbrSlot {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t start = 0;  // in 512-byte sectors
  std::uint32_t count = 0;
};

// A 512-byte MBR sector with these four slots and the 55 AA signature.
ByteVec mbr_sector(const std::array<MbrSlot, 4>& slots);

using Guid = std::array<std::uint8_t, 16>;

// A GUID whose bytes are all `fill` (0 makes an unused entry).
Guid guid_filled(std::uint8_t fill);

struct GptEntry {
  Guid type = guid_filled(0xAA);
  Guid unique = guid_filled(0xBB);
  std::uint64_t first_lba = 0;
  std::uint64_t last_lba = 0;
  std::uint64_t attributes = 0;
  std::u16string name;  // at most 36 units; the rest of the field stays zero
};

struct GptDisk {
  std::uint32_t sector_size = 512;
  std::uint32_t entry_count = 128;
  std::uint32_t entry_size = 128;
  std::uint64_t first_usable = 34;  // 2 + 128 * 128 / 512
  std::uint64_t last_usable = 2014;
  std::uint64_t sectors = 2048;     // length of the whole disk
  std::vector<GptEntry> entries;    // placed at indices 0, 1, ...
};

// A whole disk: protective MBR (its entry starting at sector_size / 512), primary header at
// one sector, entry table behind it, CRCs filled in.
ByteVec gpt_disk(const GptDisk& disk);

// Byte offsets of the primary header and of entry `index` in a disk made by gpt_disk.
std::size_t gpt_header_offset(const GptDisk& disk);
std::size_t gpt_entry_offset(const GptDisk& disk, std::size_t index);

// Recomputes the entry-table CRC and then the header CRC after a test has patched the disk.
// Uses the header's own size and table fields, clamped so that patched values stay in bounds.
void fix_gpt_crcs(ByteVec& image, std::uint32_t sector_size);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class ScratchDir {
 public:
  const std::string& path() const { return path_; }
  // Writes `data` to a file of that name in the directory and returns its path.
  std::string write(const std::string& name, const ByteVec& data) const;

 private:
  TempDir dir_;
  std::string path_ = dir_.path().string();
};

ByteVec read_file(const std::string& path);

}  // namespace fw::test
