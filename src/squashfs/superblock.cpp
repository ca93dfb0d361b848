// Superblock decoding and validation.
#include "squashfs/superblock.h"

#include <string>

namespace fw::squashfs {

namespace {

constexpr std::uint32_t magic = 0x73717368;  // "hsqs" read little-endian
// Set when a compression options block directly follows the 96-byte superblock.
constexpr std::uint16_t flag_compression_options = 0x0400;

// The caller passes exactly the superblock's 96 bytes, so every read here is in range. The skipped
// fields are either unused or already checked by read_superblock.
Superblock decode_fields(ByteReader& in) {
  Superblock sb;
  in.skip(4);  // magic, checked by the caller
  sb.inodes = in.u32();
  in.skip(4);  // mkfs_time
  sb.block_size = in.u32();
  sb.fragments = in.u32();
  sb.compressor = in.u16();
  sb.block_log = in.u16();
  sb.flags = in.u16();
  sb.no_ids = in.u16();
  in.skip(4);  // version, checked by the caller
  sb.root_inode = in.u64();
  sb.bytes_used = in.u64();
  sb.id_table_start = in.u64();
  sb.xattr_id_table_start = in.u64();
  sb.inode_table_start = in.u64();
  sb.directory_table_start = in.u64();
  sb.fragment_table_start = in.u64();
  sb.lookup_table_start = in.u64();
  return sb;
}

Status check_block_size(const Superblock& sb) {
  // A block_log of 12..20 means blocks of 4096 to 1048576 bytes and keeps the shift within 32
  // bits; block_size must equal the power, so a block_log of 17 needs 131072.
  if (sb.block_log < 12 || sb.block_log > 20) {
    return invalid("block_log " + std::to_string(sb.block_log) + " is outside 12..20");
  }
  if (sb.block_size != (std::uint32_t{1} << sb.block_log)) {
    return invalid("block_size " + std::to_string(sb.block_size) + " does not match block_log " +
                   std::to_string(sb.block_log));
  }
  return {};
}

Status check_table_start(const char* name, std::uint64_t start, const Superblock& sb, bool optional) {
  // absent_table is accepted only for optional tables; a required table must start strictly below
  // bytes_used.
  if (optional && start == absent_table) return {};
  if (start >= sb.bytes_used) {
    return invalid(std::string(name) + " " + std::to_string(start) + " is not below bytes_used " +
                   std::to_string(sb.bytes_used));
  }
  return {};
}

Status check_tables(const Superblock& sb) {
  const struct {
    const char* name;
    std::uint64_t start;
    bool optional;
  } tables[] = {
      {"inode_table_start", sb.inode_table_start, false},
      {"directory_table_start", sb.directory_table_start, false},
      {"id_table_start", sb.id_table_start, false},
      {"fragment_table_start", sb.fragment_table_start, true},
      {"lookup_table_start", sb.lookup_table_start, true},
      {"xattr_id_table_start", sb.xattr_id_table_start, true},
  };
  for (const auto& t : tables) {
    if (Status s = check_table_start(t.name, t.start, sb, t.optional); !s) return s;
  }
  // Beyond the start checks, the inode table must begin after the superblock and before the
  // directory table.
  if (sb.inode_table_start < superblock_size) {
    return invalid("inode_table_start " + std::to_string(sb.inode_table_start) + " lies inside the superblock");
  }
  if (sb.inode_table_start >= sb.directory_table_start) {
    return invalid("inode_table_start " + std::to_string(sb.inode_table_start) +
                   " is not below directory_table_start " + std::to_string(sb.directory_table_start));
  }
  // A nonzero fragment count needs a fragment table, but a table with zero fragments is accepted.
  if (sb.fragments > 0 && sb.fragment_table_start == absent_table) {
    return invalid(std::to_string(sb.fragments) + " fragments but no fragment table");
  }
  return {};
}

// The options block only needs to be well-formed: no value in it is needed to decode blocks.
Status check_compression_options(Bytes fs, const Superblock& sb) {
  if ((sb.flags & flag_compression_options) == 0) return {};
  std::optional<Bytes> header = checked_subspan(fs, superblock_size, 2);
  if (!header) return invalid("compression options block lies beyond bytes_used");
  // The options block uses the metadata block header: the low 15 bits give the stored length, and
  // the uncompressed bit is ignored because only the fit is checked.
  std::uint16_t length = load_le16(header->data()) & 0x7FFF;
  // The subspan is taken from fs, which is cut at bytes_used, so the block must end inside the
  // filesystem.
  if (length == 0 || length > 8192 || !checked_subspan(fs, superblock_size + 2, length)) {
    return invalid("compression options block of length " + std::to_string(length) + " does not fit");
  }
  return {};
}

}  // namespace

// Size, magic and version are checked before any field, so a buffer that is not SquashFS 4.0 is
// reported as such instead of as a bad field.
Result<Superblock> read_superblock(Bytes available) {
  if (available.size() < superblock_size) {
    return Error{ErrorKind::unexpected_eof, "only " + std::to_string(available.size()) +
                                                " bytes left for the 96-byte superblock"};
  }
  if (load_le32(available.data()) != magic) return invalid("no SquashFS magic (\"hsqs\")");
  std::uint16_t major = load_le16(available.data() + 28);
  std::uint16_t minor = load_le16(available.data() + 30);
  if (major != 4 || minor != 0) {
    return Error{ErrorKind::unsupported,
                 "SquashFS version " + std::to_string(major) + "." + std::to_string(minor) + " is not 4.0"};
  }
  ByteReader in(available.first(superblock_size));
  Superblock sb = decode_fields(in);
  if (Status s = check_block_size(sb); !s) return std::move(s).error();
  // A too-small bytes_used is invalid data, while one larger than the buffer is unexpected_eof,
  // separating malformed superblocks from truncated images.
  if (sb.bytes_used < superblock_size) {
    return invalid("bytes_used " + std::to_string(sb.bytes_used) + " is smaller than the superblock");
  }
  if (sb.bytes_used > available.size()) {
    return Error{ErrorKind::unexpected_eof, "bytes_used " + std::to_string(sb.bytes_used) + " exceeds the " +
                                                std::to_string(available.size()) + " bytes left in the image"};
  }
  // Table starts are compared with bytes_used only after bytes_used itself has been validated.
  if (Status s = check_tables(sb); !s) return std::move(s).error();
  // The cast loses nothing because bytes_used has just been shown not to exceed available.size().
  Bytes fs = available.first(static_cast<std::size_t>(sb.bytes_used));
  if (Status s = check_compression_options(fs, sb); !s) return std::move(s).error();
  return sb;
}

}  // namespace fw::squashfs
