// Directory listing decoding with the name rules that keep every path unambiguous.
#include "squashfs/directory.h"

#include <string>
#include <string_view>

namespace fw::squashfs {

namespace {

constexpr std::uint32_t max_run_entries = 256;

// Names become path components, so one that could be read as a separator, as a step up or as
// nothing would let an entry stand for another path.
Status check_name(std::string_view name) {
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return invalid("directory entry name \"" + std::string(name.substr(0, name.find('\0'))) +
                   "\" (" + std::to_string(name.size()) + " bytes) is \".\", \"..\" or holds '/' or NUL");
  }
  return {};
}

Status read_entry(ByteReader& in, std::uint32_t inode_block, std::vector<DirectoryEntry>& out) {
  DirectoryEntry entry;
  entry.inode_block = inode_block;
  entry.inode_offset = in.u16();
  in.skip(2);  // inode number delta: informational
  entry.type = in.u16();
  std::uint32_t name_size = std::uint32_t{in.u16()} + 1;
  Bytes name = in.bytes(name_size);
  if (!in.ok()) return invalid("directory entry runs past the end of its listing");
  if (entry.type < 1 || entry.type > 7) {
    return invalid("directory entry type " + std::to_string(entry.type) + " is outside 1..7");
  }
  if (name_size > 256) return invalid("directory entry name length " + std::to_string(name_size) + " exceeds 256");
  entry.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  if (Status s = check_name(entry.name); !s) return s;
  out.push_back(std::move(entry));
  return {};
}

}  // namespace

Result<ListingPlace> locate_listing(const MetadataTable& directory_table, const Inode& dir) {
  if (dir.listing_size == 0) return ListingPlace{};
  Result<std::size_t> start = directory_table.locate(dir.listing_block, dir.listing_offset);
  if (!start) return std::move(start).error();
  if (!checked_subspan(directory_table.data(), *start, dir.listing_size)) {
    return invalid("directory listing of " + std::to_string(dir.listing_size) + " bytes at block " +
                   std::to_string(dir.listing_block) + " runs past the directory table");
  }
  return ListingPlace{*start, static_cast<std::size_t>(dir.listing_size)};
}

Result<std::vector<DirectoryEntry>> read_listing(const MetadataTable& directory_table, ListingPlace place) {
  std::vector<DirectoryEntry> entries;
  ByteReader in(directory_table.data().subspan(place.start, place.size));
  // Runs follow one another until the listing is used up exactly; the reader's bounds stop any
  // header or entry that would cross its end.
  while (in.remaining() > 0) {
    std::uint64_t count = std::uint64_t{in.u32()} + 1;  // stored minus one
    std::uint32_t inode_block = in.u32();
    in.skip(4);  // base inode number: informational
    if (!in.ok()) return invalid("directory header runs past the end of its listing");
    if (count > max_run_entries) {
      return invalid("directory header announces " + std::to_string(count) + " entries, more than 256");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      if (Status s = read_entry(in, inode_block, entries); !s) return std::move(s).error();
    }
  }
  return entries;
}

}  // namespace fw::squashfs
