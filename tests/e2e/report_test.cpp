// The whole tool on firmware images built at test time: the seven report lines, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/firmware_fixture.h"
#include "support/run_tool.h"

namespace fw::test {
namespace {

// The release file as OpenWrt writes it.
const char* const openwrt_release_file =
    "DISTRIB_ID='OpenWrt'\n"
    "DISTRIB_RELEASE='23.05.5'\n"
    "DISTRIB_REVISION='r24106-10cc5fcd00'\n"
    "DISTRIB_TARGET='x86/64'\n"
    "DISTRIB_ARCH='x86_64'\n"
    "DISTRIB_DESCRIPTION='OpenWrt 23.05.5 r24106-10cc5fcd00'\n"
    "DISTRIB_TAINTS=''\n";

// A tiny partition 1 right after the label keeps the images of most tests at a few KiB.
const std::vector<std::string> tiny = {"--part1-start", "4K", "--part1-size", "4K", "--gap", "0"};

// Each field starts at the value the tool prints when nothing is found: "n/a" for text values,
// "none" for providers and false for the marker. A test sets only the fields it expects to differ.
struct Report {
  std::string openwrt_release = "n/a";
  std::string talvo_version = "n/a";
  std::string talvo_release = "n/a";
  std::string site_version = "n/a";
  std::string vpn_providers = "none";
  std::string autoupdater_default_branch = "n/a";
  bool autoupdater_default_enabled = false;

  // Builds the seven lines in the tool's fixed order, each as "label: value" plus a line feed,
  // with the flag spelled true or false. The tests compare this byte for byte with standard
  // output, so a label or its order must match the tool exactly.
  std::string text() const {
    return "openwrt-release: " + openwrt_release + "\n" + "talvo-version: " + talvo_version + "\n" +
           "talvo-release: " + talvo_release + "\n" + "site-version: " + site_version + "\n" +
           "vpn-providers: " + vpn_providers + "\n" + "autoupdater-default-branch: " +
           autoupdater_default_branch + "\n" + "autoupdater-default-enabled: " +
           (autoupdater_default_enabled ? "true" : "false") + "\n";
  }
};

// The report every image with `talvo_files()` and the OpenWrt release file prints.
Report full_report() {
  // Aggregate initialisation follows the order the fields are declared in, so reordering the
  // fields in Report would silently swap these values. The providers appear in test order,
  // wireguard before fastd, not in alphabetical order.
  return Report{"23.05.5", "1.2.3", "2026.1", "example-site 4", "wireguard, fastd", "stable", true};
}

// Each file feeds one report value. The tool trims the values, so the trailing newlines do not
// appear in the report. default_enabled and the provider files have no content because only their
// existence as regular files counts.
std::vector<TreeNode> talvo_files() {
  return {
      file("etc/openwrt_release", openwrt_release_file),
      file("lib/talvo/talvo-version", "1.2.3\n"),
      file("lib/talvo/release", "2026.1\n"),
      file("lib/talvo/site-version", "example-site 4\n"),
      file("lib/talvo/autoupdater/default_branch", "stable\n"),
      file("lib/talvo/autoupdater/default_enabled"),
      file("lib/talvo/mesh-vpn/provider/wireguard"),
      file("lib/talvo/mesh-vpn/provider/fastd"),
  };
}

// Deterministic filler text, so that the images are the same on every run.
std::string filler(std::uint32_t seed, std::size_t size) {
  // Exactly twelve words. The modulo 12 below must match this count.
  static const char* const words[] = {"option ", "config ", "interface ", "'lan'\n", "0x1f ", "list ",
                                      "\tdevice ", "br-lan ", "proto ", "static\n", "netmask ", "ipaddr "};
  std::string out;
  // Unsigned 32-bit arithmetic wraps, so every step is defined and depends only on the seed. This
  // keeps each image identical from run to run.
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    // The word is picked from the higher bits because the low bits of a power-of-two linear
    // congruential generator repeat with short periods.
    out += words[(state >> 16) % 12];
    // When the low byte is zero, about once in 256 steps, the top byte is appended as a raw
    // character. This can be a control or non-ASCII byte, which makes the text less regular.
    if ((state & 0xff) == 0) out += static_cast<char>(state >> 24);
  }
  // Cuts the last word short so the text has exactly `size` bytes. For example, a request for 200
  // bytes ends mid-word.
  out.resize(size);
  return out;
}

// A root tree shaped like an OpenWrt firmware's: a large multi-block program with links to it, kernel
// modules, package lists and configuration, a few hundred files in all, plus the metadata files.
std::vector<TreeNode> openwrt_like_tree() {
  // The tree starts from talvo_files, so its report equals full_report().
  std::vector<TreeNode> tree = talvo_files();
  // 270 KiB is more than the 256 KiB block size that openwrt_like_image sets, so this file fills
  // one whole block and leaves a 14 KiB tail.
  tree.push_back(file("bin/busybox", filler(1, 270 * 1024)));
  for (const char* applet : {"sh", "ash", "ls", "cat", "cp", "mv", "rm", "mkdir", "grep", "sed", "vi", "ping"}) {
    // The relative target resolves inside bin, next to the program.
    tree.push_back(symlink(std::string("bin/") + applet, "busybox"));
  }
  for (std::uint32_t i = 0; i < 120; ++i) {
    // The sizes run from 256 bytes (i = 0) to 2160 bytes (i = 119), all far below one block.
    tree.push_back(file("lib/modules/5.15.167/mod" + std::to_string(i) + ".ko", filler(100 + i, 256 + i * 16)));
  }
  for (std::uint32_t i = 0; i < 160; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    tree.push_back(file("usr/lib/opkg/info/" + name + ".control", "Package: " + name + "\n" + filler(i, 200)));
  }
  for (const char* config : {"network", "wireless", "firewall", "dhcp", "system", "autoupdater", "fastd"}) {
    // All seven use seed 7, so their contents are identical.
    tree.push_back(file(std::string("etc/config/") + config, filler(7, 900)));
  }
  // Together with the earlier entries this makes 310 nodes: 8 + 1 + 12 + 120 + 160 + 7 + 2.
  tree.push_back(directory("tmp"));
  tree.push_back(symlink("var", "tmp"));
  return tree;
}

std::string report_of(const std::string& image) {
  // A nonzero status or any text on standard error is recorded as a non-fatal failure. Standard
  // output is returned either way, so the caller's comparison still runs.
  RunResult run = run_fwreport({image});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST(Report, BundledSample) {
  // FWREPORT_SOURCE_DIR must be defined when this file is compiled. It points at the checked-in
  // sample image.
  EXPECT_EQ(report_of(std::string(FWREPORT_SOURCE_DIR) + "/sample/sample.img.gz"), full_report().text());
}

// The OpenWrt-like tree as OpenWrt packs it (xz with the x86 filter, 256 KiB blocks, gzip -9n), laid out
// on disk by `layout`.
std::string openwrt_like_image(FirmwareFixture& fixture, const std::string& name, std::vector<std::string> layout) {
  // `layout` is taken by value, so these options are appended to a copy and the caller's list is
  // left unchanged. The compression settings always follow the caller's layout options, and -Xbcj
  // x86 comes after "--".
  layout.insert(layout.end(), {"--comp", "xz", "--block-size", "256K", "--gzip-level", "9", "--", "-Xbcj", "x86"});
  return fixture.build_image(name, openwrt_like_tree(), layout);
}

TEST(Report, OpenwrtLikeMbrImage) {
  // Laid out as an x86-64 combined image: partition 1 of 16 MiB at 256 KiB, the root filesystem behind it.
  FirmwareFixture fixture;
  std::string image =
      openwrt_like_image(fixture, "openwrt-mbr", {"--label", "mbr", "--part1-start", "256K", "--part1-size", "16M"});
  EXPECT_EQ(report_of(image), full_report().text());
}

TEST(Report, OpenwrtLikeGptImageWithAnEntryFirstOnDiskButLastInTable) {
  // Entry 128 lies before partition 1 on disk; the filesystem is in entry 2, the second in table order.
  FirmwareFixture fixture;
  std::string image = openwrt_like_image(
      fixture, "openwrt-gpt", {"--label", "gpt", "--bios-boot", "128", "--part1-start", "256K", "--part1-size", "64K"});
  EXPECT_EQ(report_of(image), full_report().text());
}

TEST(Report, EveryCombinationOfProvidersInTestOrder) {
  // The position of a name here is its bit in the mask: wireguard is bit 0, fastd bit 1 and
  // tunneldigger bit 2. For example, mask 5 (bits 0 and 2) expects "wireguard, tunneldigger".
  const char* const names[] = {"wireguard", "fastd", "tunneldigger"};
  // Bit i of the index marks names[i] present; the filesystem lists them in alphabetical order.
  const char* const expected[] = {"none",         "wireguard",
                                  "fastd",        "wireguard, fastd",
                                  "tunneldigger", "wireguard, tunneldigger",
                                  "fastd, tunneldigger", "wireguard, fastd, tunneldigger"};
  FirmwareFixture fixture;
  for (unsigned mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(expected[mask]);
    // The provider directory always exists, so mask 0 checks that an empty directory also gives
    // "none".
    std::vector<TreeNode> tree = {directory("lib/talvo/mesh-vpn/provider")};
    for (unsigned i = 0; i < 3; ++i) {
      if (mask & (1u << i)) tree.push_back(file(std::string("lib/talvo/mesh-vpn/provider/") + names[i]));
    }
    Report want;
    want.vpn_providers = expected[mask];
    // Each mask gets its own image name within the one fixture.
    EXPECT_EQ(report_of(fixture.build_image("providers" + std::to_string(mask), tree, tiny)), want.text());
  }
}

TEST(Report, OnlyRegularFilesWithAProviderNameCount) {
  FirmwareFixture fixture;
  // Only tunneldigger counts. fastd is a directory, wireguard is a symlink, Wireguard differs in
  // case, openvpn and fastd.conf are not provider names, and the last wireguard file is outside
  // the provider directory. The content of tunneldigger is never read.
  const std::vector<TreeNode> tree = {
      file("lib/talvo/mesh-vpn/provider/tunneldigger", "not read, only its existence counts"),
      directory("lib/talvo/mesh-vpn/provider/fastd"),
      file("lib/talvo/mesh-vpn/provider/fastd/config"),
      file("etc/wg"),
      symlink("lib/talvo/mesh-vpn/provider/wireguard", "../../../../etc/wg"),
      file("lib/talvo/mesh-vpn/provider/Wireguard"),
      file("lib/talvo/mesh-vpn/provider/openvpn"),
      file("lib/talvo/mesh-vpn/provider/fastd.conf"),
      file("lib/talvo/mesh-vpn/wireguard"),
  };
  Report want;
  want.vpn_providers = "tunneldigger";
  EXPECT_EQ(report_of(fixture.build_image("decoys", tree, tiny)), want.text());
}

TEST(Report, MarkerCountsOnlyAsARegularFile) {
  const char* const marker = "lib/talvo/autoupdater/default_enabled";
  struct Case {
    const char* name;
    std::vector<TreeNode> tree;
    bool enabled;
  };
  // The marker is true for any regular file, whatever its content. A directory, a symlink to a
  // regular file, and a name one letter short all give false.
  const Case cases[] = {
      {"empty file", {file(marker)}, true},
      {"file saying false", {file(marker, "false\n0\n")}, true},
      {"file that is not UTF-8", {file(marker, "\xff")}, true},
      {"directory", {directory(marker)}, false},
      {"symlink to a regular file", {file("lib/talvo/autoupdater/on"), symlink(marker, "on")}, false},
      {"absent", {file("lib/talvo/autoupdater/default_enable")}, false},
  };
  FirmwareFixture fixture;
  // The counter gives every case its own image name.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report want;
    want.autoupdater_default_enabled = c.enabled;
    EXPECT_EQ(report_of(fixture.build_image("marker" + std::to_string(n++), c.tree, tiny)), want.text());
  }
}

TEST(Report, ValuesFromFileContents) {
  struct Case {
    const char* name;
    std::vector<TreeNode> tree;
    Report want;
  };
  Report multi_line;
  // Expected values are trimmed at both ends, but the newline and tab inside them are kept.
  multi_line.site_version = "line one\n\tline two";
  Report literal_na;
  // A file whose content is "n/a" reports the same as an absent file, while an empty file reports
  // an empty value rather than n/a.
  literal_na.talvo_version = "n/a";
  literal_na.talvo_release = "";
  Report non_ascii;
  non_ascii.openwrt_release = "23.05-\u00fc";
  // Trimming also removes Unicode white space: the no-break space, the ideographic space U+3000,
  // U+2028 and U+0085 in the cases below.
  non_ascii.site_version = "F\u00fcrth \u2013 Ost \U0001f680";
  non_ascii.autoupdater_default_branch = "\u00e9t\u00e9 \u00e0";
  // The byte order mark U+FEFF is not trimmed and stays part of the value.
  non_ascii.talvo_version = "\ufeff1.0";
  Report empty;
  // The chained assignment sets four fields to "". openwrt_release stays "n/a" because an empty or
  // blank release file has no release line.
  empty.talvo_version = empty.talvo_release = empty.site_version = empty.autoupdater_default_branch = "";
  Report release_lines;
  release_lines.openwrt_release = "24.10.0";
  Report empty_release;
  empty_release.openwrt_release = "";

  // A file that is not valid UTF-8 or not a regular file gives the default value. In the release
  // file, only the last line starting exactly with DISTRIB_RELEASE= counts; CRLF endings are
  // accepted and empty quotes give "".
  const Case cases[] = {
      {"everything absent", {file("etc/hostname", "OpenWrt\n")}, Report{}},
      {"multi-line value", {file("lib/talvo/site-version", "\n  line one\n\tline two  \r\n")}, multi_line},
      {"exactly n/a", {file("lib/talvo/talvo-version", "n/a"), file("lib/talvo/release", "")}, literal_na},
      {"non-ASCII values",
       {file("etc/openwrt_release", "DISTRIB_RELEASE='23.05-\u00fc'\n"),
        file("lib/talvo/site-version", "\u00a0F\u00fcrth \u2013 Ost \U0001f680\u3000\n"),
        file("lib/talvo/autoupdater/default_branch", "\u2028\u00e9t\u00e9 \u00e0\u0085"),
        file("lib/talvo/talvo-version", "\ufeff1.0\n")},
       non_ascii},
      {"empty files",
       {file("etc/openwrt_release"), file("lib/talvo/talvo-version"), file("lib/talvo/release"),
        file("lib/talvo/site-version"), file("lib/talvo/autoupdater/default_branch")},
       empty},
      {"white space only",
       {file("etc/openwrt_release", " \n\t\r\n"), file("lib/talvo/talvo-version", "\n"),
        file("lib/talvo/release", " \t "), file("lib/talvo/site-version", "\r\n\r\n"),
        file("lib/talvo/autoupdater/default_branch", "\u3000")},
       empty},
      {"not UTF-8",
       {file("etc/openwrt_release", "DISTRIB_RELEASE='1'\n\xff\n"), file("lib/talvo/talvo-version", "1.0\xc3"),
        file("lib/talvo/release", "\xc0\xaf"), file("lib/talvo/site-version", "\xed\xa0\x80")},
       Report{}},
      {"not regular files",
       {directory("etc/openwrt_release"), file("lib/talvo/release/x", "1"), file("etc/version", "1.0"),
        symlink("lib/talvo/talvo-version", "../../etc/version"),
        symlink("lib/talvo/site-version", "/etc/version")},
       Report{}},
      {"CRLF release file, last release line counts",
       {file("etc/openwrt_release",
             "DISTRIB_ID='OpenWrt'\r\nDISTRIB_RELEASE='23.05.5'\r\nDISTRIB_RELEASE='24.10.0'\r\n"
             "DISTRIB_REVISION='r1'\r\n")},
       release_lines},
      {"release file without a release line",
       {file("etc/openwrt_release", "DISTRIB_ID='OpenWrt'\n DISTRIB_RELEASE='1'\nDISTRIB_RELEASE_X='2'\n")},
       Report{}},
      {"empty release value", {file("etc/openwrt_release", "DISTRIB_RELEASE=''\n")}, empty_release},
  };
  FirmwareFixture fixture;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(fixture.build_image("values" + std::to_string(n++), c.tree, tiny)), c.want.text());
  }
}

}  // namespace
}  // namespace fw::test
