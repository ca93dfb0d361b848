// MBR and GPT listing through the positioned-read interface, and the read-exactly contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>

#include "main/read_at_vec.h"
#include "partition/partition_table.h"
#include "partition/read_exact.h"
#include "support/disk_builder.h"
#include "support/run_tool.h"

namespace fw {
namespace {

using test::ByteVec;
using test::GptDisk;
using test::GptEntry;
using test::MbrSlot;

// Every in-memory test lists through this helper, which wraps the image in a ReadAtVec and hands
// it to list_partitions.
Result<std::vector<Partition>> list(const ByteVec& image) {
  ReadAtVec reader(image);
  return list_partitions(reader);
}

// Reduces a listing to its start offsets in listing order, so one comparison checks both which
// partitions were listed and their order.
std::vector<std::uint64_t> first_bytes(const std::vector<Partition>& parts) {
  std::vector<std::uint64_t> out;
  for (const Partition& p : parts) out.push_back(p.first_byte);
  return out;
}

// The result is a single 512-byte sector; the "511 bytes" case below shortens it by one byte to
// get a truncated first sector.
ByteVec mbr_image(const std::array<MbrSlot, 4>& slots) { return test::mbr_sector(slots); }

// ---- MBR ----

TEST(Mbr, ListsNonEmptySlotsInOrderWithTheirAttributes) {
  // Slot 2 uses the largest 32-bit start and size, so the expected byte values can only come out
  // right if sectors are multiplied by 512 in 64 bits.
  Result<std::vector<Partition>> parts = list(mbr_image({MbrSlot{0x80, 0x83, 2048, 4096}, {},
                                                         MbrSlot{0, 0x0C, 0xFFFFFFFF, 0xFFFFFFFF}, {}}));
  ASSERT_TRUE(parts.ok()) << describe(parts.error());
  ASSERT_EQ(parts->size(), 2u);
  const Partition& a = (*parts)[0];
  // number is the slot index counted from 0, not the position in the returned list.
  EXPECT_EQ(a.number, 0u);
  EXPECT_EQ(a.first_byte, 2048u * 512);
  EXPECT_EQ(a.length, 4096u * 512);
  // Status 0x80 in slot 0 is what makes this entry bootable; status 0 in slot 2 leaves it not
  // bootable.
  EXPECT_TRUE(a.bootable);
  EXPECT_EQ(a.type_code, 0x83);
  const Partition& b = (*parts)[1];
  EXPECT_EQ(b.number, 2u);  // empty slot 1 still counts in the numbering
  EXPECT_EQ(b.first_byte, 0xFFFFFFFFull * 512);  // no 32-bit wrap
  EXPECT_EQ(b.length, 0xFFFFFFFFull * 512);
  EXPECT_FALSE(b.bootable);
  EXPECT_EQ(b.type_code, 0x0C);
}

// Which layouts stay an MBR and which hand over to a GPT (the GPT read then fails, as the
// sector behind is empty, which shows that the hand-over happened).
TEST(Mbr, ProtectiveEntryRule) {
  // Start sector 100 gives the first byte 100 * 512 = 51200 that recurs in the expected lists.
  const MbrSlot linux_part{0, 0x83, 100, 10};
  struct Case {
    const char* what;
    std::array<MbrSlot, 4> slots;
    std::vector<std::uint64_t> expected;  // first bytes, when listed as an MBR
  };
  // Each layout here must stay an MBR. An EE entry is treated as protective only when it is alone,
  // in slot 0, not bootable and starts no later than byte 16384. The last case starts at sector
  // 33, which is 16896 bytes, so it lists as an ordinary partition.
  const Case cases[] = {
      {"no partitions", {}, {}},
      {"three partitions", {linux_part, MbrSlot{0, 0x83, 200, 1}, MbrSlot{0, 0x07, 300, 1}, {}}, {51200, 102400, 153600}},
      {"four partitions", {linux_part, linux_part, linux_part, MbrSlot{0, 5, 1, 1}}, {51200, 51200, 51200, 512}},
      {"EE beside another entry", {MbrSlot{0, 0xEE, 1, 100}, linux_part, {}, {}}, {512, 51200}},
      {"EE alone but in slot 1", {MbrSlot{}, MbrSlot{0, 0xEE, 1, 100}, {}, {}}, {512}},
      {"EE alone but bootable", {MbrSlot{0x80, 0xEE, 1, 100}, {}, {}, {}}, {512}},
      {"EE alone starting past 16384", {MbrSlot{0, 0xEE, 33, 100}, {}, {}, {}}, {33 * 512}},
  };
  for (const Case& c : cases) {
    Result<std::vector<Partition>> parts = list(mbr_image(c.slots));
    ASSERT_TRUE(parts.ok()) << c.what << ": " << describe(parts.error());
    EXPECT_EQ(first_bytes(*parts), c.expected) << c.what;
  }
  // A lone EE entry at sector 32 (byte 16384) is protective: the GPT header is looked for there.
  ByteVec image = mbr_image({MbrSlot{0, 0xEE, 32, 100}, {}, {}, {}});
  // At start sector 32 the header is read 16384 bytes in, so the image is grown to 32768 bytes.
  // The read then succeeds and the zero signature, rather than a short read, is what fails.
  image.resize(2 * 16384, 0);
  Result<std::vector<Partition>> parts = list(image);
  ASSERT_FALSE(parts.ok());
  EXPECT_EQ(parts.error().text, "bad EFI signature");
}

TEST(Mbr, Failures) {
  struct Case {
    const char* what;
    ByteVec image;
    ErrorKind kind;
    std::string text;
  };
  // Byte 511 becomes 0x55, so the sector ends 55 55 instead of 55 AA. This is reported as
  // not_found with empty text rather than as invalid data.
  ByteVec no_signature = mbr_image({MbrSlot{0, 0x83, 1, 1}, MbrSlot{0, 0x83, 2, 1}, {}, {}});
  no_signature[511] = 0x55;
  ByteVec short_image = mbr_image({});
  short_image.pop_back();
  // The status cases show that every slot's status byte is checked, used or empty, and that this
  // check runs before the protective rule. The status is printed in hex without padding. In the
  // last case the EE entry points at byte 512, which lies past a one-sector image.
  const Case cases[] = {
      {"511 bytes", short_image, ErrorKind::unexpected_eof, "Read past end of buffer"},
      {"empty image", {}, ErrorKind::unexpected_eof, "Read past end of buffer"},
      {"no 55 AA", no_signature, ErrorKind::not_found, ""},
      {"status of a used slot", mbr_image({MbrSlot{0x7F, 0x83, 1, 1}, {}, {}, {}}), ErrorKind::invalid_data,
       "invalid status code in partition 0: 7f"},
      {"status of an empty slot", mbr_image({MbrSlot{0, 0x83, 1, 1}, {}, {}, MbrSlot{0x01, 0, 0, 0}}),
       ErrorKind::invalid_data, "invalid status code in partition 3: 1"},
      {"status checked before the protective rule", mbr_image({MbrSlot{0, 0xEE, 1, 1}, MbrSlot{0xFF, 0, 0, 0}, {}, {}}),
       ErrorKind::invalid_data, "invalid status code in partition 1: ff"},
      {"protective entry at sector 0", mbr_image({MbrSlot{0, 0xEE, 0, 100}, {}, {}, {}}), ErrorKind::invalid_data,
       "protective partition starts at sector 0, giving no GPT sector size"},
      {"GPT header beyond the image", mbr_image({MbrSlot{0, 0xEE, 1, 100}, {}, {}, {}}), ErrorKind::unexpected_eof,
       "Read past end of buffer"},
  };
  for (const Case& c : cases) {
    Result<std::vector<Partition>> parts = list(c.image);
    ASSERT_FALSE(parts.ok()) << c.what;
    EXPECT_EQ(parts.error().kind, c.kind) << c.what;
    EXPECT_EQ(parts.error().text, c.text) << c.what;
  }
}

// ---- GPT ----

GptDisk three_entry_disk(std::uint32_t sector_size = 512) {
  // With the table size these tests assume (16384 bytes, as TruncatedImages shows), first_usable
  // is 2 + 32 = 34 for 512-byte sectors and 2 + 4 = 6 for 4096-byte sectors. All three entries lie
  // between that and last_usable 250.
  GptDisk disk;
  disk.sector_size = sector_size;
  disk.first_usable = 2 + disk.entry_count * disk.entry_size / sector_size;
  disk.sectors = 256;
  disk.last_usable = 250;
  GptEntry a;
  a.first_lba = 40;
  a.last_lba = 49;
  a.name = u"boot";
  GptEntry b;
  b.type = test::guid_filled(0x11);
  b.unique = test::guid_filled(0x22);
  b.first_lba = 50;
  b.last_lba = 99;
  // Both the top bit and the bottom bit are set, so the little-endian byte order of the attributes
  // can be checked at both ends.
  b.attributes = 0x8000000000000001ull;
  // The non-BMP emoji is stored as a surrogate pair, so the name exercises pair decoding and not
  // just single units.
  b.name = u"r\u00f6\u00f6tfs \U0001F600";
  GptEntry c;
  c.first_lba = 100;
  c.last_lba = 250;
  disk.entries = {a, b, c};
  return disk;
}

TEST(Gpt, ListsEntriesWithTheirAttributes) {
  // The same layout is built with both sector sizes, so every expected byte offset scales with
  // sector_size.
  for (std::uint32_t sector_size : {512u, 4096u}) {
    Result<std::vector<Partition>> parts = list(test::gpt_disk(three_entry_disk(sector_size)));
    ASSERT_TRUE(parts.ok()) << sector_size << ": " << describe(parts.error());
    EXPECT_EQ(first_bytes(*parts),
              (std::vector<std::uint64_t>{40u * sector_size, 50u * sector_size, 100u * sector_size}));
    const Partition& b = (*parts)[1];
    EXPECT_EQ(b.number, 1u);
    EXPECT_EQ(b.length, 50u * sector_size);
    EXPECT_EQ(b.type_guid, test::guid_filled(0x11));
    EXPECT_EQ(b.partition_guid, test::guid_filled(0x22));
    EXPECT_EQ(b.attributes, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0x80}));
    // UTF-16 becomes UTF-8: each ö is C3 B6 and the emoji is the four bytes F0 9F 98 80.
    EXPECT_EQ(b.name, "r\xc3\xb6\xc3\xb6tfs \xf0\x9f\x98\x80");
    EXPECT_EQ((*parts)[0].name, "boot");
    // last_lba is inclusive, so sectors 100 through 250 are 151 sectors.
    EXPECT_EQ((*parts)[2].length, 151u * sector_size);
  }
}

TEST(Gpt, UnusedEntriesArePassedOverButKeepTheirIndex) {
  GptDisk disk = three_entry_disk();
  // An all-zero type GUID marks the entry as unused, so its bad range and bad name must not
  // produce errors.
  disk.entries[1].type = test::guid_filled(0);
  disk.entries[1].first_lba = 9;  // out of range and an unpaired surrogate: never looked at
  disk.entries[1].name = u"\xD800";
  disk.entries[2].type = test::guid_filled(0);
  disk.entries[2].type[15] = 1;  // any non-zero byte makes an entry used
  Result<std::vector<Partition>> parts = list(test::gpt_disk(disk));
  ASSERT_TRUE(parts.ok()) << describe(parts.error());
  ASSERT_EQ(parts->size(), 2u);
  // The surviving entry keeps table index 2 even though it is second in the list.
  EXPECT_EQ((*parts)[1].number, 2u);
  EXPECT_EQ((*parts)[1].first_byte, 100u * 512);
}

TEST(Gpt, NamesAreCutAtTheFirstZeroUnitOrAfter36Units) {
  GptDisk disk = three_entry_disk();
  disk.entries[0].name = std::u16string(u"ab\0\xD800", 4);  // what follows the zero is not decoded
  // Exactly 36 units fill the name field with no terminator, and all of them are kept.
  disk.entries[1].name = std::u16string(36, u'x');
  Result<std::vector<Partition>> parts = list(test::gpt_disk(disk));
  ASSERT_TRUE(parts.ok()) << describe(parts.error());
  EXPECT_EQ((*parts)[0].name, "ab");
  EXPECT_EQ((*parts)[1].name, std::string(36, 'x'));
}

// Patches that must leave the header acceptable: boundaries of the tests.
TEST(Gpt, BoundariesThatPass) {
  struct Case {
    const char* what;
    std::function<void(ByteVec&, std::size_t)> patch;  // image, header offset
  };
  // Header fields are patched at these offsets: 12 is the header size, 48 the last usable LBA, 80
  // the entry count. A 93-byte header may carry a non-zero byte 92 because that byte is no longer
  // part of the reserved tail. 129 entries of 128 bytes make 32.25 sectors, which rounds down to
  // 32, so first_usable 34 still passes.
  const Case cases[] = {
      {"header size of a whole sector", [](ByteVec& v, std::size_t h) { test::put_le(v, h + 12, 512, 4); }},
      {"byte inside a longer header", [](ByteVec& v, std::size_t h) { test::put_le(v, h + 12, 93, 4); v[h + 92] = 7; }},
      {"last usable at 2^64 / sector size",
       [](ByteVec& v, std::size_t h) { test::put_le(v, h + 48, std::numeric_limits<std::uint64_t>::max() / 512, 8); }},
      {"table size remainder is dropped", [](ByteVec& v, std::size_t h) { test::put_le(v, h + 80, 129, 4); }},
      {"no entries", [](ByteVec& v, std::size_t h) { test::put_le(v, h + 80, 0, 4); }},
  };
  for (const Case& c : cases) {
    GptDisk disk = three_entry_disk();
    ByteVec image = test::gpt_disk(disk);
    // The patch goes in first and the CRCs are recomputed afterwards, so only the check for the
    // patched field can object.
    c.patch(image, test::gpt_header_offset(disk));
    test::fix_gpt_crcs(image, disk.sector_size);
    Result<std::vector<Partition>> parts = list(image);
    EXPECT_TRUE(parts.ok()) << c.what << ": " << describe(parts.error());
  }
}

// One patched field per header and table test, CRCs fixed up afterwards unless the CRC itself is
// the target, so that exactly the intended test fails.
TEST(Gpt, EachTestFailsWithItsText) {
  using Patch = std::function<void(ByteVec&, std::size_t, std::size_t)>;  // image, header, entry 1
  struct Case {
    const char* text;
    Patch patch;
    bool fix_crcs = true;
  };
  // These build patches that write one little-endian field: le32 and le64 relative to the header,
  // entry64 relative to entry 1 (50..99).
  auto le32 = [](std::size_t field, std::uint32_t value) {
    return [=](ByteVec& v, std::size_t h, std::size_t) { test::put_le(v, h + field, value, 4); };
  };
  auto le64 = [](std::size_t field, std::uint64_t value) {
    return [=](ByteVec& v, std::size_t h, std::size_t) { test::put_le(v, h + field, value, 8); };
  };
  auto entry64 = [](std::size_t field, std::uint64_t value) {
    return [=](ByteVec& v, std::size_t, std::size_t e) { test::put_le(v, e + field, value, 8); };
  };
  // Each case probes a limit. 91 is one byte under the shortest header, 513 is one byte over the
  // sector, and 33 is below the minimum first usable LBA of 34. An entry count of 65536 and entry
  // sizes of 65536 or 127 fall just outside the accepted range. The three out-of-range entries
  // break first <= last, first >= 34 and last <= 250 in turn. The name field starts at entry byte
  // 56, and surrogate positions are reported in code units.
  const Case cases[] = {
      {"bad EFI signature", [](ByteVec& v, std::size_t h, std::size_t) { v[h + 7] = 'S'; }},
      {"unsupported revision", le32(8, 0x00010001)},
      {"header too short", le32(12, 91)},
      {"header size 513 exceeds the sector size 512", le32(12, 513)},
      {"header checksum mismatch", [](ByteVec& v, std::size_t h, std::size_t) { v[h + 16] ^= 1; }, false},
      {"reserved header field is not zero", le32(20, 1)},
      {"current lba must be '1' for first header", le64(24, 2)},
      {"usable lbas are backwards?!", le64(48, 33)},
      {"everything must be below the 2^64 point (~ eighteen million TB)",
       le64(48, std::numeric_limits<std::uint64_t>::max() / 512 + 1)},
      {"starting lba must be '2' for first header", le64(72, 3)},
      {"entry count is implausible", le32(80, 65536)},
      {"entry size is implausibly large", le32(84, 65536)},
      {"entry size is implausibly small", le32(84, 127)},
      {"first usable lba is too low", le64(40, 33)},
      {"reserved header tail is not all empty", [](ByteVec& v, std::size_t h, std::size_t) { v[h + 511] = 1; }},
      {"table crc invalid", [](ByteVec& v, std::size_t, std::size_t e) { v[e + 100] ^= 1; }, false},
      {"partition entry is out of range", entry64(40, 49)},    // last below first
      {"partition entry is out of range", entry64(32, 33)},    // first below first usable
      {"partition entry is out of range", entry64(40, 251)},   // last above last usable
      {"partition 1 has an invalid name: unpaired surrogate 0xd800 at code unit 1",
       [](ByteVec& v, std::size_t, std::size_t e) { test::put_le(v, e + 56 + 2, 0xD800, 2); }},
      {"partition 1 has an invalid name: unpaired surrogate 0xdc00 at code unit 0",
       [](ByteVec& v, std::size_t, std::size_t e) { test::put_le(v, e + 56, 0xDC00, 2); }},
      {"partition 1 has an invalid name: unpaired surrogate 0xdbff at code unit 35",
       [](ByteVec& v, std::size_t, std::size_t e) {
         // The 35 'a' units leave no zero unit, so decoding reaches the lone high surrogate at
         // unit 35.
         for (std::size_t u = 0; u < 35; ++u) test::put_le(v, e + 56 + 2 * u, 'a', 2);
         test::put_le(v, e + 56 + 70, 0xDBFF, 2);  // a high surrogate as the very last unit
       }},
  };
  for (const Case& c : cases) {
    GptDisk disk = three_entry_disk();
    ByteVec image = test::gpt_disk(disk);
    // When the CRC is the target, the CRCs are fixed before the patch so that the patch leaves
    // them wrong. In every other case they are fixed after it.
    if (!c.fix_crcs) test::fix_gpt_crcs(image, disk.sector_size);
    c.patch(image, test::gpt_header_offset(disk), test::gpt_entry_offset(disk, 1));
    if (c.fix_crcs) test::fix_gpt_crcs(image, disk.sector_size);
    Result<std::vector<Partition>> parts = list(image);
    ASSERT_FALSE(parts.ok()) << c.text;
    // Every header and table failure is reported as invalid_data, unlike the unexpected_eof of
    // short reads.
    EXPECT_EQ(parts.error().kind, ErrorKind::invalid_data) << c.text;
    EXPECT_EQ(parts.error().text, c.text);
  }
}

// When several tests would fail, the first in order is reported.
TEST(Gpt, EarlierTestWins) {
  struct Case {
    const char* text;
    std::function<void(ByteVec&, std::size_t)> patch;
  };
  // Each case breaks two checks, and the expected text fixes their order. Revision comes before
  // header size, header size before the header CRC, the CRC before the current LBA, the current
  // LBA before the starting LBA, entry count before entry size, and entry size before first
  // usable.
  const Case cases[] = {
      {"unsupported revision", [](ByteVec& v, std::size_t h) { v[h + 9] = 1; test::put_le(v, h + 12, 10, 4); }},
      {"header too short", [](ByteVec& v, std::size_t h) { test::put_le(v, h + 12, 10, 4); v[h + 16] ^= 1; }},
      {"header checksum mismatch", [](ByteVec& v, std::size_t h) { test::put_le(v, h + 24, 5, 8); }},
      {"current lba must be '1' for first header",
       [](ByteVec& v, std::size_t h) { test::put_le(v, h + 24, 5, 8); test::put_le(v, h + 72, 5, 8); }},
      {"entry count is implausible",
       [](ByteVec& v, std::size_t h) { test::put_le(v, h + 80, 70000, 4); test::put_le(v, h + 84, 1, 4); }},
      {"entry size is implausibly small",
       [](ByteVec& v, std::size_t h) { test::put_le(v, h + 84, 64, 4); test::put_le(v, h + 40, 2, 8); }},
  };
  for (const Case& c : cases) {
    GptDisk disk = three_entry_disk();
    ByteVec image = test::gpt_disk(disk);
    const std::size_t h = test::gpt_header_offset(disk);
    c.patch(image, h);
    // Fix the header CRC only where the case did not aim at it.
    if (std::string(c.text) != "header checksum mismatch" && std::string(c.text) != "unsupported revision" &&
        std::string(c.text) != "header too short") {
      test::fix_gpt_crcs(image, disk.sector_size);
    }
    Result<std::vector<Partition>> parts = list(image);
    ASSERT_FALSE(parts.ok()) << c.text;
    EXPECT_EQ(parts.error().text, c.text);
  }
}

// A header or entry table beyond the end of the image is a failed read, not a format error.
TEST(Gpt, TruncatedImages) {
  GptDisk disk = three_entry_disk();
  const ByteVec full = test::gpt_disk(disk);
  // The header occupies bytes 512..1023 and the table 1024..17407. So 600 and 1023 cut the header,
  // 1024 has no table at all, and 1024 + 16383 lacks the table's last byte.
  for (std::size_t length : {std::size_t{600}, std::size_t{1023}, std::size_t{1024}, std::size_t{1024 + 16383}}) {
    Result<std::vector<Partition>> parts = list(ByteVec(full.begin(), full.begin() + static_cast<long>(length)));
    ASSERT_FALSE(parts.ok()) << length;
    EXPECT_EQ(parts.error().kind, ErrorKind::unexpected_eof) << length;
    EXPECT_EQ(parts.error().text, "Read past end of buffer") << length;
  }
  // The table ends exactly where the image does.
  Result<std::vector<Partition>> parts = list(ByteVec(full.begin(), full.begin() + 1024 + 16384));
  EXPECT_TRUE(parts.ok());
  // The largest table a header may announce, over a small image, fails without a 4 GiB allocation.
  ByteVec image = full;
  // 65535 entries of 65535 bytes take 4294836225 bytes, which is 8388352 whole sectors. Setting
  // first and last usable to 8388354 keeps the first-usable check satisfied, so only the table
  // read can fail.
  test::put_le(image, 512 + 80, 65535, 4);
  test::put_le(image, 512 + 84, 65535, 4);
  test::put_le(image, 512 + 40, 2 + 65535ull * 65535 / 512, 8);
  test::put_le(image, 512 + 48, 2 + 65535ull * 65535 / 512, 8);
  test::fix_gpt_crcs(image, 512);
  parts = list(image);
  ASSERT_FALSE(parts.ok());
  EXPECT_EQ(parts.error().text, "Read past end of buffer");
}

// ---- Fixtures made by the partitioning tools ----

TEST(PartitionTools, SfdiskAndSgdiskLayouts) {
  // Each case recreates a sparse 8 MiB disk file and runs the tool on it through sh. sfdisk and
  // sgdisk must therefore be installed.
  test::ScratchDir dir;
  struct Case {
    const char* what;
    std::string command;  // run on the disk file
    std::vector<std::uint64_t> expected;
  };
  // sgdisk numbers partitions from 1, so -n 1, 3 and 4 fill table indexes 0, 2 and 3 and leave
  // index 1 unused. The 2048-sector start is byte 1048576.
  const Case cases[] = {
      {"sfdisk MBR, three partitions",
       "printf 'label: dos\\nstart=2048,size=100\\nstart=4096,size=200\\nstart=8192,size=300\\n' | sfdisk -q",
       {2048u * 512, 4096u * 512, 8192u * 512}},
      {"sfdisk GPT", "printf 'label: gpt\\nstart=2048,size=100\\nstart=4096,size=200\\n' | sfdisk -q",
       {2048u * 512, 4096u * 512}},
      {"sgdisk GPT with entry 1 left empty", "sgdisk -n 1:2048:+100K -n 3:4096:+100K -n 4:8192:+1M",
       {2048u * 512, 4096u * 512, 8192u * 512}},
  };
  for (const Case& c : cases) {
    const std::string disk = dir.path() + "/disk.img";
    test::run_checked(
        {"sh", "-c", "rm -f '" + disk + "' && truncate -s 8M '" + disk + "' && " + c.command + " '" + disk + "'"});
    Result<std::vector<Partition>> parts = list(test::read_file(disk));
    ASSERT_TRUE(parts.ok()) << c.what << ": " << describe(parts.error());
    EXPECT_EQ(first_bytes(*parts), c.expected) << c.what;
  }
}

// ---- Reading exactly, over readers that behave less kindly than the in-memory one ----

// Serves the image a few bytes at a time and reports an interrupted read before every answer.
class ChoppyReader final : public ReadAt {
 public:
  explicit ChoppyReader(const ByteVec& data) : inner_(data) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override {
    // The flag flips on every call, so calls alternate between an interrupted error and a real
    // read of at most 7 bytes. It is mutable because read_at is const.
    if ((interrupt_ = !interrupt_)) return Error{ErrorKind::interrupted, "try again"};
    return inner_.read_at(offset, buf.first(std::min<std::size_t>(buf.size(), 7)));
  }

 private:
  ReadAtVec inner_;
  mutable bool interrupt_ = false;
};

// A matching listing shows that read_exact repeats interrupted calls and keeps going after short
// counts, for the header and for the table.
TEST(ReadExact, ListingOverShortAndInterruptedReadsMatches) {
  const ByteVec image = test::gpt_disk(three_entry_disk());
  ChoppyReader choppy(image);
  Result<std::vector<Partition>> parts = list_partitions(choppy);
  ASSERT_TRUE(parts.ok()) << describe(parts.error());
  EXPECT_EQ(first_bytes(*parts), first_bytes(*list(image)));
}

// Answers with a script of results and records the calls it gets.
class ScriptedReader final : public ReadAt {
 public:
  explicit ScriptedReader(std::deque<Result<std::size_t>> script) : script_(std::move(script)) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override {
    // The call is recorded before the script is consulted, so even an extra call shows up in
    // calls.
    calls.push_back({offset, buf.size()});
    // A call beyond the script fails with a distinct error instead of returning a count.
    if (script_.empty()) return Error{ErrorKind::invalid_data, "script ran out"};
    Result<std::size_t> r = script_.front();
    script_.pop_front();
    return r;
  }
  mutable std::vector<std::pair<std::uint64_t, std::size_t>> calls;

 private:
  mutable std::deque<Result<std::size_t>> script_;
};

TEST(ReadExact, FollowsTheContract) {
  using Calls = std::vector<std::pair<std::uint64_t, std::size_t>>;
  struct Case {
    const char* what;
    std::deque<Result<std::size_t>> script;
    Calls calls;
    std::optional<Error> error;
  };
  const Error other{ErrorKind::os, "Input/output error", 5};
  // The traces show the contract. After counts 3 and 5 the calls are (103, 7) and (108, 2). An
  // interrupted call is repeated with the same offset and size. A count of 0 with 6 bytes still
  // missing ends in unexpected_eof. Any other error, including its errno 5, is returned as it
  // came.
  const Case cases[] = {
      {"short counts continue", {Result<std::size_t>(3), Result<std::size_t>(5), Result<std::size_t>(2)},
       {{100, 10}, {103, 7}, {108, 2}}, std::nullopt},
      {"interrupted repeats the same call",
       {Result<std::size_t>(Error{ErrorKind::interrupted, ""}), Result<std::size_t>(4), Result<std::size_t>(6)},
       {{100, 10}, {100, 10}, {104, 6}}, std::nullopt},
      {"zero count ends", {Result<std::size_t>(4), Result<std::size_t>(0)}, {{100, 10}, {104, 6}},
       Error{ErrorKind::unexpected_eof, "failed to fill whole buffer"}},
      {"other errors pass unchanged", {Result<std::size_t>(other)}, {{100, 10}}, other},
  };
  for (const Case& c : cases) {
    ScriptedReader reader(c.script);
    std::uint8_t buf[10];
    Status s = read_exact(reader, 100, buf);
    EXPECT_EQ(reader.calls, c.calls) << c.what;
    ASSERT_EQ(s.ok(), !c.error) << c.what;
    if (c.error) {
      EXPECT_EQ(s.error().kind, c.error->kind) << c.what;
      EXPECT_EQ(s.error().text, c.error->text) << c.what;
      EXPECT_EQ(s.error().os_errno, c.error->os_errno) << c.what;
    }
  }
  // An empty buffer is satisfied at once: read_exact reports success without calling the reader at
  // all.
  ScriptedReader untouched({});
  EXPECT_TRUE(read_exact(untouched, 5, {}).ok());
  EXPECT_TRUE(untouched.calls.empty());
}

}  // namespace
}  // namespace fw
