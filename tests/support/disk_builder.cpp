// Byte-level fixtures for the loading tests.
#include "support/disk_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fw::test {

ByteVec bytes_of(const std::string& text) { return ByteVec(text.begin(), text.end()); }

static std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
}

// Deflates `payload` in one call, ending with `flush` (Z_FINISH for a whole stream).
static ByteVec deflate_with(const ByteVec& payload, int level, int flush) {
  z_stream zs{};
  // Window bits of -15 give a raw deflate stream with a 32 KiB window and no zlib header or
  // Adler-32 trailer, so the callers can wrap it in their own gzip header and trailer.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound counts only a finishing call; the 16 spare bytes leave room for the empty marker
  // block that a sync flush adds. Everything is deflated in one call, so the buffer must hold all
  // of the output.
  ByteVec out(deflateBound(&zs, static_cast<uLong>(payload.size())) + 16);
  zs.next_in = const_cast<Bytef*>(payload.data());
  zs.avail_in = static_cast<uInt>(payload.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, flush);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // A whole stream ends with Z_STREAM_END, while a sync flush returns Z_OK. Input left over means
  // the buffer was too small.
  if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || zs.avail_in != 0) {
    throw std::runtime_error("deflate did not finish");
  }
  return out;
}

ByteVec raw_deflate(const ByteVec& payload, int level) { return deflate_with(payload, level, Z_FINISH); }

// Magic 1F 8B, method 8 (deflate), no flags, zero mtime, zero XFL and OS 3 (Unix): 10 bytes.
static ByteVec plain_gzip_header() { return {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}; }

// CRC-32 comes first, then the length modulo 2^32 through the cast. For example, a 5 GiB payload
// stores 2^30.
static void append_trailer(ByteVec& out, std::uint32_t crc, std::uint64_t size) {
  out.resize(out.size() + 8);
  put_le(out, out.size() - 8, crc, 4);
  put_le(out, out.size() - 4, static_cast<std::uint32_t>(size), 4);
}

ByteVec gzip_member_of_zeros(std::uint64_t zero_count, const ByteVec& last) {
  // A run of zeros deflated by a fresh stream and closed with a sync flush is a sequence of complete,
  // non-final blocks that refer only to themselves, so copies of it can follow one another.
  constexpr std::size_t run = std::size_t{1} << 20;
  // The run is 1 MiB. It is deflated and its CRC taken once, and both are reused for every copy.
  const ByteVec zeros(run, 0);
  const ByteVec run_blocks = deflate_with(zeros, 9, Z_SYNC_FLUSH);
  const std::uint32_t run_crc = crc_of(zeros.data(), zeros.size());
  // The final stream covers the leftover zeros and then `last`. For example, 2.5 MiB of zeros
  // gives two copies plus 0.5 MiB in `rest`. Z_FINISH marks its last block final even when `rest`
  // is empty.
  ByteVec rest(zero_count % run, 0);
  rest.insert(rest.end(), last.begin(), last.end());
  ByteVec out = plain_gzip_header();
  std::uint32_t crc = 0;
  for (std::uint64_t i = 0; i < zero_count / run; ++i) {
    out.insert(out.end(), run_blocks.begin(), run_blocks.end());
    // crc32_combine gives the CRC of the data so far followed by one more run, without having the
    // bytes at hand.
    crc = static_cast<std::uint32_t>(crc32_combine(crc, run_crc, static_cast<z_off_t>(run)));
  }
  const ByteVec final_blocks = raw_deflate(rest, 9);
  out.insert(out.end(), final_blocks.begin(), final_blocks.end());
  crc = static_cast<std::uint32_t>(crc32_combine(crc, crc_of(rest.data(), rest.size()), static_cast<z_off_t>(rest.size())));
  append_trailer(out, crc, zero_count + last.size());
  return out;
}

ByteVec gzip_member(const ByteVec& payload, const GzipHeader& header, int level) {
  // These are the gzip flag bits FHCRC, FEXTRA, FNAME and FCOMMENT. The fields below must appear
  // in gzip's fixed order: extra, name, comment, header CRC.
  std::uint8_t flags = 0;
  if (header.header_crc) flags |= 0x02;
  if (header.extra) flags |= 0x04;
  if (header.name) flags |= 0x08;
  if (header.comment) flags |= 0x10;
  ByteVec out = plain_gzip_header();
  out[3] = flags;
  if (header.extra) {
    out.resize(out.size() + 2);
    // XLEN is the low 16 bits of the extra field's size. All of the extra bytes are appended
    // regardless.
    put_le(out, out.size() - 2, static_cast<std::uint16_t>(header.extra->size()), 2);
    out.insert(out.end(), header.extra->begin(), header.extra->end());
  }
  for (const std::optional<std::string>* text : {&header.name, &header.comment}) {
    if (!*text) continue;
    out.insert(out.end(), (*text)->begin(), (*text)->end());
    out.push_back(0);
  }
  if (header.header_crc) {
    // The header CRC is the low 16 bits of the CRC-32 of every header byte written before it.
    std::uint32_t crc = crc_of(out.data(), out.size());
    out.resize(out.size() + 2);
    put_le(out, out.size() - 2, static_cast<std::uint16_t>(crc), 2);
  }
  ByteVec deflated = raw_deflate(payload, level);
  out.insert(out.end(), deflated.begin(), deflated.end());
  append_trailer(out, crc_of(payload.data(), payload.size()), payload.size());
  return out;
}

ByteVec mbr_sector(const std::array<MbrSlot, 4>& slots) {
  ByteVec mbr(512, 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Slot i occupies 16 bytes from 446, so slot 2 starts at 478. The CHS fields stay zero.
    std::size_t at = 446 + 16 * i;
    mbr[at] = slots[i].status;
    mbr[at + 4] = slots[i].type;
    put_le(mbr, at + 8, slots[i].start, 4);
    put_le(mbr, at + 12, slots[i].count, 4);
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

Guid guid_filled(std::uint8_t fill) {
  Guid g;
  g.fill(fill);
  return g;
}

std::size_t gpt_header_offset(const GptDisk& disk) { return disk.sector_size; }

std::size_t gpt_entry_offset(const GptDisk& disk, std::size_t index) {
  // The table starts at LBA 2. With 512-byte sectors and 128-byte entries, entry 3 is at 1024 +
  // 384 = 1408.
  return 2 * std::size_t{disk.sector_size} + index * disk.entry_size;
}

ByteVec gpt_disk(const GptDisk& disk) {
  ByteVec image(disk.sectors * disk.sector_size, 0);
  // This is a protective MBR of type EE. Its start is LBA 1 counted in 512-byte units, so
  // 4096-byte sectors give 8. The count 0xFFFFFFFF covers the whole disk.
  ByteVec mbr = mbr_sector({MbrSlot{0, 0xEE, disk.sector_size / 512, 0xFFFFFFFF}, {}, {}, {}});
  std::copy(mbr.begin(), mbr.end(), image.begin());

  const std::size_t h = gpt_header_offset(disk);
  // These fields are signature, revision 1.0, header size 92, own LBA 1, alternate LBA on the last
  // sector, usable range, table LBA 2, entry count and entry size. Both CRC fields stay zero until
  // fix_gpt_crcs.
  std::memcpy(&image[h], "EFI PART", 8);
  put_le(image, h + 8, 0x00010000, 4);
  put_le(image, h + 12, 92, 4);
  put_le(image, h + 24, 1, 8);
  put_le(image, h + 32, disk.sectors - 1, 8);
  put_le(image, h + 40, disk.first_usable, 8);
  put_le(image, h + 48, disk.last_usable, 8);
  put_le(image, h + 72, 2, 8);
  put_le(image, h + 80, disk.entry_count, 4);
  put_le(image, h + 84, disk.entry_size, 4);
  for (std::size_t i = 0; i < disk.entries.size(); ++i) {
    const GptEntry& e = disk.entries[i];
    const std::size_t at = gpt_entry_offset(disk, i);
    // Each entry holds the type GUID at 0, the unique GUID at 16, the first and last LBA at 32 and
    // 40, attributes at 48, and the UTF-16LE name from 56.
    std::copy(e.type.begin(), e.type.end(), image.begin() + static_cast<long>(at));
    std::copy(e.unique.begin(), e.unique.end(), image.begin() + static_cast<long>(at + 16));
    put_le(image, at + 32, e.first_lba, 8);
    put_le(image, at + 40, e.last_lba, 8);
    put_le(image, at + 48, e.attributes, 8);
    for (std::size_t u = 0; u < e.name.size() && u < 36; ++u) {
      put_le(image, at + 56 + 2 * u, static_cast<std::uint16_t>(e.name[u]), 2);
    }
  }
  // The CRCs must be computed last because they cover every field written above.
  fix_gpt_crcs(image, disk.sector_size);
  return image;
}

void fix_gpt_crcs(ByteVec& image, std::uint32_t sector_size) {
  const std::size_t h = sector_size;
  const std::size_t table = 2 * std::size_t{sector_size};
  // The table size comes from the header's possibly patched count and size. It is clamped to the
  // bytes after the table start, so a count of 0x10000 reads only to the end of the image, and a
  // too-small image gives 0.
  std::size_t table_bytes = get_le(image, h + 80, 4) * get_le(image, h + 84, 4);
  table_bytes = std::min(table_bytes, image.size() > table ? image.size() - table : 0);
  // The table CRC is itself a header field, so it must be stored before the header CRC is
  // computed.
  put_le(image, h + 88, crc_of(image.data() + table, table_bytes), 4);
  const std::size_t header_bytes = std::min<std::size_t>(get_le(image, h + 12, 4), sector_size);
  // The header CRC is computed with its own field set to zero.
  put_le(image, h + 16, 0, 4);
  put_le(image, h + 16, crc_of(image.data() + h, header_bytes), 4);
}

std::string ScratchDir::write(const std::string& name, const ByteVec& data) const {
  std::string file = path_ + "/" + name;
  // An existing file is truncated. A failure to open shows up as a failed stream and throws below.
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("writing " + file + " failed");
  return file;
}

ByteVec read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  // istreambuf_iterator copies every byte, whitespace included.
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fw::test
