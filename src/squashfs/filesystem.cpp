// Opening a filesystem: superblock, lookup tables, inode and directory tables, entry list.
#include "squashfs/filesystem.h"

#include <algorithm>
#include <string>

#include "squashfs/filesystem_state.h"
#include "squashfs/lookup_table.h"
#include "squashfs/tree_walk.h"

namespace fw::squashfs {

namespace {

struct XattrHeader {
  std::uint64_t kv_start = absent_table;  // start of the key/value area
  std::uint32_t count = 0;                // number of xattr id records
};

// Reads the 16-byte header: a little-endian 64-bit start of the key/value area, then a 32-bit
// count of id records. When the table is absent, the defaults come back, so count stays 0.
Result<XattrHeader> read_xattr_header(Bytes fs, const Superblock& sb) {
  XattrHeader header;
  if (sb.xattr_id_table_start == absent_table) return header;
  std::optional<Bytes> bytes = checked_subspan(fs, sb.xattr_id_table_start, 16);
  if (!bytes) return invalid("xattr id table header at " + std::to_string(sb.xattr_id_table_start) + " is cut off");
  header.kv_start = load_le64(bytes->data());
  header.count = load_le32(bytes->data() + 8);
  // A start at or past bytes_used is rejected. An accepted start can therefore end the directory
  // table early in directory_table_end.
  if (header.kv_start >= sb.bytes_used) {
    return invalid("xattr key/value start " + std::to_string(header.kv_start) + " is not below bytes_used");
  }
  return header;
}

// The directory table runs up to the first block of whatever table follows it; the *_start fields
// of the lookup tables point at pointer lists written after their blocks, so their first pointers
// count too. The smallest candidate at or after the directory table's start wins.
Result<std::uint64_t> directory_table_end(Bytes fs, const Superblock& sb, const XattrHeader& xattr) {
  // For example, with the directory table at 5000, an id pointer list at 9000 and a first id block
  // at 8200, the end is 8200. Any candidate before 5000 is ignored.
  std::vector<std::uint64_t> candidates = {sb.bytes_used, sb.id_table_start, sb.fragment_table_start,
                                           sb.lookup_table_start, sb.xattr_id_table_start, xattr.kv_start};
  struct List {
    std::uint64_t start;
    bool used;
  } lists[] = {{sb.fragment_table_start, sb.fragments > 0},
               {sb.lookup_table_start, sb.lookup_table_start != absent_table && sb.inodes > 0},
               {sb.id_table_start, sb.no_ids > 0}};
  for (const List& list : lists) {
    if (!list.used) continue;
    Result<std::uint64_t> first = first_lookup_pointer(fs, list.start);
    // A first pointer that cannot be read fails the whole open.
    if (!first) return first;
    candidates.push_back(*first);
  }
  // Starting at bytes_used keeps the end inside the filesystem even when no candidate qualifies.
  std::uint64_t end = sb.bytes_used;
  for (std::uint64_t c : candidates) {
    if (c >= sb.directory_table_start && c < end) end = c;
  }
  return end;
}

// Decodes the id table only to check it, and keeps the fragment table in the state. With no
// fragments that table stays empty, so fragment_block rejects every index, because index * 16 + 16
// exceeds 0.
Result<InodeLimits> read_lookup_tables(Filesystem::State& st, const XattrHeader& xattr) {
  const Superblock& sb = st.superblock;
  // The id values are not needed, but reading the table proves that its blocks decode.
  Result<std::vector<std::uint8_t>> ids = read_lookup_table(st.fs, sb.id_table_start, sb.no_ids, 4, st.decompressor);
  if (!ids) return std::move(ids).error();
  if (sb.fragments > 0) {
    Result<std::vector<std::uint8_t>> fragments =
        read_lookup_table(st.fs, sb.fragment_table_start, sb.fragments, 16, st.decompressor);
    if (!fragments) return std::move(fragments).error();
    st.fragment_table = std::move(*fragments);
  }
  return InodeLimits{sb.inodes, sb.no_ids, xattr.count, sb.block_size, sb.fragments};
}

// The inode table is taken to end where the directory table starts. The state is filled only after
// the walk succeeds.
Status read_tree(Filesystem::State& st, const InodeLimits& limits, const XattrHeader& xattr) {
  const Superblock& sb = st.superblock;
  Result<std::uint64_t> dir_end = directory_table_end(st.fs, sb, xattr);
  if (!dir_end) return std::move(dir_end).error();
  Result<MetadataTable> inodes =
      MetadataTable::read(st.fs, sb.inode_table_start, sb.directory_table_start, st.decompressor);
  if (!inodes) return std::move(inodes).error();
  Result<MetadataTable> directories =
      MetadataTable::read(st.fs, sb.directory_table_start, *dir_end, st.decompressor);
  if (!directories) return std::move(directories).error();
  Result<Tree> tree = walk_tree(*inodes, *directories, sb.root_inode, limits);
  if (!tree) return std::move(tree).error();
  st.inode_table = std::move(*inodes);
  st.entries = std::move(tree->entries);
  st.files = std::move(tree->files);
  return {};
}

Result<std::unique_ptr<Filesystem::State>> open_state(ImageBuffer image, std::uint64_t offset) {
  // An offset equal to the image size passes here. It leaves an empty span, and read_superblock
  // decides about that.
  if (offset > image.size()) {
    return Error{ErrorKind::unexpected_eof, "filesystem start " + std::to_string(offset) +
                                                " lies beyond the image's " + std::to_string(image.size()) + " bytes"};
  }
  Bytes available = image.bytes().subspan(static_cast<std::size_t>(offset));
  Result<Superblock> sb = read_superblock(available);
  if (!sb) return std::move(sb).error();
  Result<Decompressor> decompressor = Decompressor::create(sb->compressor);
  if (!decompressor) return std::move(decompressor).error();
  // The image's bytes do not move with the buffer, so `fs` stays valid inside the state.
  auto st = std::make_unique<Filesystem::State>(std::move(image), std::move(*decompressor));
  st->superblock = *sb;
  // From here on, every block position is checked against this span. Bytes after bytes_used are
  // never read as filesystem data.
  st->fs = available.first(static_cast<std::size_t>(sb->bytes_used));
  Result<XattrHeader> xattr = read_xattr_header(st->fs, *sb);
  if (!xattr) return std::move(xattr).error();
  Result<InodeLimits> limits = read_lookup_tables(*st, *xattr);
  if (!limits) return std::move(limits).error();
  // The order matters: the xattr count feeds the limits, and the lookup tables supply the limits
  // and the fragment table before the tree is walked.
  if (Status s = read_tree(*st, *limits, *xattr); !s) return std::move(s).error();
  return st;
}

}  // namespace

Filesystem::Filesystem(std::unique_ptr<State> state) : state_(std::move(state)) {}
Filesystem::Filesystem(Filesystem&&) noexcept = default;
Filesystem& Filesystem::operator=(Filesystem&&) noexcept = default;
Filesystem::~Filesystem() = default;

Result<Filesystem> Filesystem::open(ImageBuffer image, std::uint64_t offset) {
  Result<std::unique_ptr<State>> state = open_state(std::move(image), offset);
  if (!state) return std::move(state).error();
  return Filesystem(std::move(*state));
}

const std::vector<Entry>& Filesystem::entries() const { return state_->entries; }

// The reader keeps a raw pointer to the heap-held state. It stays valid across moves of the
// Filesystem, but must not outlive it.
Result<FileReader> Filesystem::open_file(const Entry& entry) const {
  if (entry.kind != EntryKind::regular_file || entry.file_index >= state_->files.size()) {
    return Error{ErrorKind::invalid_data, "entry " + entry.path + " is not a regular file of this filesystem"};
  }
  FileReader reader;
  reader.state_ = state_.get();
  reader.file_index_ = entry.file_index;
  // Reading starts at the file's first stored block. next_chunk advances by each block's stored
  // length, and holes advance nothing.
  reader.disk_pos_ = state_->files[entry.file_index].blocks_start;
  return reader;
}

}  // namespace fw::squashfs
