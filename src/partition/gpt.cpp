// The primary GUID partition table: header checks, entry table and entry decoding.
#include "partition/gpt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "partition/read_exact.h"
#include "util/crc32.h"
#include "util/utf8.h"

namespace fw {

namespace {

// Header fields, as byte offsets within the header sector.
constexpr std::size_t hdr_revision = 8;
constexpr std::size_t hdr_size = 12;
constexpr std::size_t hdr_crc = 16;
constexpr std::size_t hdr_reserved = 20;
constexpr std::size_t hdr_current_lba = 24;
constexpr std::size_t hdr_first_usable = 40;
constexpr std::size_t hdr_last_usable = 48;
constexpr std::size_t hdr_entries_lba = 72;
constexpr std::size_t hdr_entry_count = 80;
constexpr std::size_t hdr_entry_size = 84;
constexpr std::size_t hdr_entries_crc = 88;
constexpr std::size_t hdr_min_size = 92;
constexpr std::uint8_t revision_1_0[4] = {0x00, 0x00, 0x01, 0x00};

// Entry fields, as byte offsets within one entry.
constexpr std::size_t ent_partition_guid = 16;
constexpr std::size_t ent_first_lba = 32;
constexpr std::size_t ent_last_lba = 40;
constexpr std::size_t ent_attributes = 48;
constexpr std::size_t ent_name = 56;
constexpr std::size_t ent_name_units = 36;
constexpr std::size_t ent_min_size = 128;

// Entry counts and sizes above this are refused, which also bounds the table to under 4 GiB.
constexpr std::uint32_t max_table_field = 65535;

struct Header {
  std::uint64_t first_usable = 0;
  std::uint64_t last_usable = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t entry_size = 0;
  std::uint32_t entries_crc = 0;
};

// The header tests, in the order they must be reported.
Result<Header> check_header(std::span<const std::uint8_t> sector) {
  const std::uint8_t* h = sector.data();
  if (std::memcmp(h, "EFI PART", 8) != 0) return invalid("bad EFI signature");
  if (std::memcmp(h + hdr_revision, revision_1_0, 4) != 0) return invalid("unsupported revision");
  const std::uint32_t size = load_le32(h + hdr_size);
  if (size < hdr_min_size) return invalid("header too short");
  // Without a readable layout the CRC and the tail test below could not be taken.
  if (size > sector.size()) {
    return invalid("header size " + std::to_string(size) + " exceeds the sector size " +
                   std::to_string(sector.size()));
  }
  // The header CRC covers the header with its own field taken as zero.
  std::uint32_t crc = crc32(0, sector.first(hdr_crc));
  const std::uint8_t zeros[4] = {};
  crc = crc32(crc, zeros);
  crc = crc32(crc, sector.subspan(hdr_crc + 4, size - hdr_crc - 4));
  if (compare_checksums && crc != load_le32(h + hdr_crc)) return invalid("header checksum mismatch");
  if (load_le32(h + hdr_reserved) != 0) return invalid("reserved header field is not zero");
  if (load_le64(h + hdr_current_lba) != 1) return invalid("current lba must be '1' for first header");
  Header header;
  header.first_usable = load_le64(h + hdr_first_usable);
  header.last_usable = load_le64(h + hdr_last_usable);
  if (header.last_usable < header.first_usable) return invalid("usable lbas are backwards?!");
  if (header.last_usable > std::numeric_limits<std::uint64_t>::max() / sector.size()) {
    return invalid("everything must be below the 2^64 point (~ eighteen million TB)");
  }
  if (load_le64(h + hdr_entries_lba) != 2) return invalid("starting lba must be '2' for first header");
  header.entry_count = load_le32(h + hdr_entry_count);
  if (header.entry_count > max_table_field) return invalid("entry count is implausible");
  header.entry_size = load_le32(h + hdr_entry_size);
  if (header.entry_size > max_table_field) return invalid("entry size is implausibly large");
  if (header.entry_size < ent_min_size) return invalid("entry size is implausibly small");
  const std::uint64_t table_bytes = std::uint64_t{header.entry_count} * header.entry_size;
  if (header.first_usable < 2 + table_bytes / sector.size()) return invalid("first usable lba is too low");
  Bytes tail = sector.subspan(size);
  if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; })) {
    return invalid("reserved header tail is not all empty");
  }
  header.entries_crc = load_le32(h + hdr_entries_crc);
  return header;
}

// Reads the entry table in slices, so that memory grows only with bytes the image really holds.
Result<std::vector<std::uint8_t>> read_table(const ReadAt& reader, std::uint64_t offset,
                                             std::uint64_t length) {
  constexpr std::uint64_t slice = std::uint64_t{1} << 20;
  std::vector<std::uint8_t> table;
  while (table.size() < length) {
    std::size_t done = table.size();
    table.resize(done + static_cast<std::size_t>(std::min(slice, length - done)));
    Status s = read_exact(reader, offset + done, std::span<std::uint8_t>(table).subspan(done));
    if (!s) return std::move(s).error();
  }
  return table;
}

// Decodes the UTF-16LE name field, cut at its first zero unit, to UTF-8; on failure the text
// describes the first unit that breaks the encoding.
Result<std::string> decode_name(Bytes field) {
  std::string out;
  std::size_t units = field.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = load_le16(field.data() + 2 * i);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = i + 1 < units ? load_le16(field.data() + 2 * (i + 1)) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(unit));
      return Error{ErrorKind::invalid_data,
                   "unpaired surrogate 0x" + std::string(hex) + " at code unit " + std::to_string(i)};
    }
    append_utf8(out, unit);
  }
  return out;
}

bool all_zero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Checks one in-use entry against the usable range and decodes it.
Result<Partition> decode_entry(Bytes entry, std::uint32_t index, const Header& header,
                               std::uint64_t sector_size) {
  const std::uint64_t first = load_le64(entry.data() + ent_first_lba);
  const std::uint64_t last = load_le64(entry.data() + ent_last_lba);
  if (last < first || first < header.first_usable || last > header.last_usable) {
    return invalid("partition entry is out of range");
  }
  Result<std::string> name = decode_name(entry.subspan(ent_name, 2 * ent_name_units));
  if (!name) {
    return invalid("partition " + std::to_string(index) + " has an invalid name: " + name.error().text);
  }
  Partition p;
  p.number = index;
  // last <= last_usable <= 2^64 / sector_size and first >= 2, so neither product overflows.
  p.first_byte = first * sector_size;
  p.length = (last - first + 1) * sector_size;
  std::copy_n(entry.data(), 16, p.type_guid.begin());
  std::copy_n(entry.data() + ent_partition_guid, 16, p.partition_guid.begin());
  std::copy_n(entry.data() + ent_attributes, 8, p.attributes.begin());
  p.name = std::move(*name);
  return p;
}

}  // namespace

Result<std::vector<Partition>> list_gpt(const ReadAt& reader, std::uint64_t sector_size) {
  if (sector_size == 0) return invalid("protective partition starts at sector 0, giving no GPT sector size");
  std::vector<std::uint8_t> sector(static_cast<std::size_t>(sector_size));
  if (Status s = read_exact(reader, sector_size, sector); !s) return std::move(s).error();
  Result<Header> header = check_header(sector);
  if (!header) return std::move(header).error();

  const std::uint64_t entry_size = header->entry_size;
  Result<std::vector<std::uint8_t>> table =
      read_table(reader, 2 * sector_size, header->entry_count * entry_size);
  if (!table) return std::move(table).error();
  if (compare_checksums && crc32(0, *table) != header->entries_crc) return invalid("table crc invalid");

  std::vector<Partition> partitions;
  for (std::uint32_t i = 0; i < header->entry_count; ++i) {
    Bytes entry = Bytes(*table).subspan(i * entry_size, entry_size);
    if (all_zero(entry.first(16))) continue;  // an unused entry
    Result<Partition> p = decode_entry(entry, i, *header, sector_size);
    if (!p) return std::move(p).error();
    partitions.push_back(std::move(*p));
  }
  return partitions;
}

}  // namespace fw
