// MBR partition listing, handing over to the GPT behind a protective MBR.
#include "partition/partition_table.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "partition/gpt.h"
#include "partition/read_exact.h"
#include "util/byte_reader.h"

namespace fw {

namespace {

constexpr std::size_t mbr_size = 512;
constexpr std::size_t slot_table = 446;
constexpr std::size_t slot_size = 16;
constexpr std::uint8_t status_bootable = 0x80;
constexpr std::uint8_t type_protective = 0xEE;
constexpr std::uint64_t mbr_sector = 512;
// A protective entry must start within the first 16 KiB: its start gives the GPT's sector size.
constexpr std::uint64_t max_protective_start = 16384;

struct Slot {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

Slot read_slot(const std::uint8_t* mbr, std::size_t index) {
  const std::uint8_t* s = mbr + slot_table + index * slot_size;
  // Status, CHS start (3), type, CHS end (3), start LBA, sector count.
  return Slot{s[0], s[4], load_le32(s + 8), load_le32(s + 12)};
}

std::string status_error(std::size_t index, std::uint8_t status) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
  return "invalid status code in partition " + std::to_string(index) + ": " + hex;
}

}  // namespace

Result<std::vector<Partition>> list_partitions(const ReadAt& reader) {
  std::array<std::uint8_t, mbr_size> mbr;
  if (Status s = read_exact(reader, 0, mbr); !s) return std::move(s).error();
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return Error{ErrorKind::not_found, {}};

  std::array<Slot, 4> slots;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i] = read_slot(mbr.data(), i);
    // Every slot's status is checked, empty ones included.
    if (slots[i].status != 0 && slots[i].status != status_bootable) {
      return Error{ErrorKind::invalid_data, status_error(i, slots[i].status)};
    }
  }

  std::vector<Partition> partitions;
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    const Slot& slot = slots[i];
    if (slot.type == 0) continue;
    Partition p;
    p.number = i;
    p.first_byte = slot.start * mbr_sector;
    p.length = slot.count * mbr_sector;
    p.bootable = slot.status == status_bootable;
    p.type_code = slot.type;
    partitions.push_back(p);
  }

  // A lone protective entry in slot 0 means the disk is described by a GPT instead.
  const Slot& first = slots[0];
  if (partitions.size() == 1 && partitions[0].number == 0 && first.type == type_protective &&
      first.status != status_bootable && partitions[0].first_byte <= max_protective_start) {
    return list_gpt(reader, partitions[0].first_byte);
  }
  return partitions;
}

}  // namespace fw
