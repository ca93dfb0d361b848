// Inode decoding with the checks that keep every field inside the tables it refers to.
#include "squashfs/inode.h"

#include <string>

namespace fw::squashfs {

namespace {

// Codes 1..7 are the basic types; check_header admits 1..14, and a code above 7 is the extended
// form of code minus 7 (see basic_type), so 9 is an extended regular file.
enum : std::uint16_t { basic_dir = 1, basic_file = 2, basic_symlink = 3, basic_block = 4, basic_char = 5,
                       basic_fifo = 6, basic_socket = 7 };

// An xattr word equal to this means the inode has no extended attributes, so check_xattr lets it
// pass whatever xattr_ids is, even 0.
constexpr std::uint32_t no_xattr = 0xFFFFFFFF;
// Caps how far read_symlink skips; a larger recorded length is rejected outright instead of being
// skipped.
constexpr std::uint32_t max_symlink_target = 4096;

Error invalid_inode(std::size_t offset, const std::string& text) {
  return Error{ErrorKind::invalid_data, "inode at table offset " + std::to_string(offset) + ": " + text};
}

// Only reached with a basic type after check_header has kept the type in 1..14, so the default
// branch can only be 7, a socket.
EntryKind kind_of(std::uint16_t basic) {
  switch (basic) {
    case basic_dir: return EntryKind::directory;
    case basic_file: return EntryKind::regular_file;
    case basic_symlink: return EntryKind::symlink;
    case basic_block: return EntryKind::block_device;
    case basic_char: return EntryKind::char_device;
    case basic_fifo: return EntryKind::fifo;
    default: return EntryKind::socket;
  }
}

// `in` is shared by reference, so each type-specific helper advances the same cursor, and
// read_inode checks it for a short read afterwards.
struct Reading {
  ByteReader& in;
  std::size_t offset;  // of the inode, for error texts
  const InodeLimits& limits;
};

Status check_xattr(const Reading& r, std::uint32_t xattr) {
  if (xattr != no_xattr && xattr >= r.limits.xattr_ids) {
    return invalid_inode(r.offset, "xattr index " + std::to_string(xattr) + " is not below " +
                                 std::to_string(r.limits.xattr_ids));
  }
  return {};
}

// The basic form has a 16-bit size and the extended form a 32-bit one, with the fields in a
// different order. Example: a stored size of 40 gives a 37-byte listing, and a stored size of 3
// gives an empty one.
Status read_directory(const Reading& r, bool extended, Inode& inode) {
  std::uint64_t file_size;
  if (!extended) {
    inode.listing_block = r.in.u32();
    r.in.skip(4);  // nlink
    file_size = r.in.u16();
    inode.listing_offset = r.in.u16();
    r.in.skip(4);  // parent_inode
  } else {
    r.in.skip(4);  // nlink
    file_size = r.in.u32();
    inode.listing_block = r.in.u32();
    r.in.skip(4);  // parent_inode
    r.in.skip(2);  // index_count: the index only speeds up name look-ups
    inode.listing_offset = r.in.u16();
    if (Status s = check_xattr(r, r.in.u32()); !s) return s;
  }
  // The stored size counts 3 bytes for "." and ".." entries that are not stored.
  inode.listing_size = file_size > 3 ? file_size - 3 : 0;
  return {};
}

// Records the block list's place; a description that does not fit the tables is kept as a fault.
void describe_file(const Reading& r, FileLayout& file) {
  // With a fragment, the tail lives in the fragment block, so only whole blocks are listed;
  // without one, a partial last block gets its own word. Example: block_size 131072 and size
  // 300000 give 3 words without a fragment, or 2 words with one, with the other 37856 bytes in the
  // fragment.
  std::uint64_t bs = r.limits.block_size;
  file.block_count = file.fragment == no_fragment ? file.size / bs + (file.size % bs != 0) : file.size / bs;
  // The block list follows the fixed fields directly, so its table offset is the inode's offset
  // plus what the cursor has consumed.
  file.block_list = r.offset + r.in.offset();
  if (file.fragment != no_fragment && file.fragment >= r.limits.fragments) {
    file.fault = "fragment index " + std::to_string(file.fragment) + " is not below the fragment count " +
                 std::to_string(r.limits.fragments);
  } else if (file.block_count > r.in.remaining() / 4) {
    file.fault = "block list of " + std::to_string(file.block_count) + " words for size " +
                 std::to_string(file.size) + " runs past the inode table";
  }
}

Status read_file(const Reading& r, bool extended, Inode& inode) {
  FileLayout& file = inode.file;
  if (!extended) {
    file.blocks_start = r.in.u32();
    file.fragment = r.in.u32();
    file.frag_offset = r.in.u32();
    file.size = r.in.u32();
  } else {
    file.blocks_start = r.in.u64();
    file.size = r.in.u64();
    r.in.skip(8);  // sparse: informational
    r.in.skip(4);  // nlink
    file.fragment = r.in.u32();
    file.frag_offset = r.in.u32();
    if (Status s = check_xattr(r, r.in.u32()); !s) return s;
  }
  // A layout is described only when every fixed field was read; a short read is left for
  // read_inode to report. A fault never fails the inode, so the file stays listed.
  if (r.in.ok()) describe_file(r, file);
  return {};
}

// Only the target's length matters: skipping it puts the cursor on the extended form's xattr word.
// A target that runs past the table is caught by read_inode's ok() check.
Status read_symlink(const Reading& r, bool extended) {
  r.in.skip(4);  // nlink
  std::uint32_t target_size = r.in.u32();
  if (target_size > max_symlink_target) {
    return invalid_inode(r.offset, "symlink target of " + std::to_string(target_size) + " bytes");
  }
  r.in.skip(target_size);
  if (extended) return check_xattr(r, r.in.u32());
  return {};
}

Status read_device_or_ipc(const Reading& r, std::uint16_t basic, bool extended) {
  r.in.skip(4);  // nlink
  // Only block and character devices carry a device word; fifos and sockets have just nlink before
  // the xattr word.
  if (basic == basic_block || basic == basic_char) r.in.skip(4);  // device word
  if (extended) return check_xattr(r, r.in.u32());
  return {};
}

// Type is checked first, so basic_type and kind_of only ever see 1..14. uid and gid are indices
// that must be below no_ids, and inode numbers count from 1, so 0 is rejected.
Status check_header(std::size_t offset, std::uint16_t type, std::uint16_t uid, std::uint16_t gid,
                    std::uint32_t number, const InodeLimits& limits) {
  if (type < 1 || type > 14) return invalid_inode(offset, "type " + std::to_string(type) + " is outside 1..14");
  if (uid >= limits.no_ids || gid >= limits.no_ids) {
    return invalid_inode(offset, "uid/gid index " + std::to_string(uid) + "/" + std::to_string(gid) +
                               " is not below the id count " + std::to_string(limits.no_ids));
  }
  if (number < 1 || number > limits.inodes) {
    return invalid_inode(offset, "inode number " + std::to_string(number) + " is outside 1.." +
                               std::to_string(limits.inodes));
  }
  return {};
}

}  // namespace

Result<Inode> read_inode(const MetadataTable& table, std::size_t offset, const InodeLimits& limits) {
  // Reading from the offset to the end of the whole decoded table lets an inode run across a
  // metadata block boundary.
  ByteReader in(table.data().subspan(offset));
  Inode inode;
  inode.type = in.u16();
  in.skip(2);  // mode
  std::uint16_t uid = in.u16();
  std::uint16_t gid = in.u16();
  in.skip(4);  // mtime
  std::uint32_t number = in.u32();
  // The 16-byte header is checked for a short read before validation, so check_header never judges
  // values taken from past the table's end.
  if (!in.ok()) return invalid_inode(offset, "header runs past the inode table");
  if (Status s = check_header(offset, inode.type, uid, gid, number, limits); !s) return std::move(s).error();

  std::uint16_t basic = basic_type(inode.type);
  bool extended = inode.type > 7;
  inode.kind = kind_of(basic);
  Reading r{in, offset, limits};
  Status status;
  switch (basic) {
    case basic_dir: status = read_directory(r, extended, inode); break;
    case basic_file: status = read_file(r, extended, inode); break;
    case basic_symlink: status = read_symlink(r, extended); break;
    default: status = read_device_or_ipc(r, basic, extended); break;
  }
  if (!status) return std::move(status).error();
  // This is tested after the helper's own status, so a bad xattr index or an oversized symlink
  // length is reported in preference to a short read.
  if (!in.ok()) return invalid_inode(offset, "type " + std::to_string(inode.type) + " runs past the inode table");
  return inode;
}

}  // namespace fw::squashfs
