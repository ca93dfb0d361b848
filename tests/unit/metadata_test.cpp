// White-space trimming, the OpenWrt release line rules and the providers' value, without a filesystem.
#include "main/metadata.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fw {
namespace {

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(TrimmedCopy, RemovesExactlyUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"empty", "", ""},
      {"only ASCII white space", " \t\n\v\f\r ", ""},
      {"version and line feed", "1.2.3\n", "1.2.3"},
      {"CRLF, blank lines, indentation", "\r\n\n   1.2.3\r\n", "1.2.3"},
      {"inner white space stays", " a b\tc\n\nd ", "a b\tc\n\nd"},
      {"single non-white character", "x", "x"},
      {"next line and no-break space", "\u0085\u00a0v\u00a0\u0085", "v"},
      {"ogham, en to hair spaces", "\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200av",
       "v"},
      {"separators, narrow and ideographic spaces", "v\u2028\u2029\u202f\u205f\u3000", "v"},
      {"only Unicode white space", "\u3000\u2028\u0085", ""},
      // None of these is White_Space, so each stays at either end.
      {"byte order mark", "\ufeffv", "\ufeffv"},
      {"zero width space", "\u200bv\u200b", "\u200bv\u200b"},
      {"mongolian vowel separator", "\u180ev\u180e", "\u180ev\u180e"},
      {"word joiner", "v\u2060", "v\u2060"},
      {"NUL", std::string("\0v\0", 3), std::string("\0v\0", 3)},
      {"information separators", "\x1cv\x1f", "\x1cv\x1f"},
      // Characters whose last byte is 0x85 or 0xA0: a byte-wise trim would cut them.
      {"a-grave at the end (C3 A0)", " voil\u00e0 ", "voil\u00e0"},
      {"a-ogonek at the end (C4 85)", "x\u0105\n", "x\u0105"},
      {"emoji kept whole", "\n\U0001f600\n", "\U0001f600"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trimmed_copy(c.in), c.out) << c.name;
  }
}

TEST(IsWhiteSpace, HasExactlyTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_white_space(cp) ? 1 : 0;
  EXPECT_EQ(count, 25);
}

struct LineCase {
  const char* line;
  std::optional<std::string> out;
};

TEST(ParseReleaseLine, QualifyingLinesAndTheirValues) {
  const LineCase cases[] = {
      {"DISTRIB_RELEASE='21.02.3'", "21.02.3"},
      {"DISTRIB_RELEASE=''", ""},
      {"DISTRIB_RELEASE='", ""},
      {"DISTRIB_RELEASE=", "DISTRIB_RELEASE="},
      {"DISTRIB_RELEASE=21.02.3", "DISTRIB_RELEASE=21.02.3"},
      {"DISTRIB_RELEASE=\"21.02.3\"", "DISTRIB_RELEASE=\"21.02.3\""},
      {"DISTRIB_RELEASE=21.02.3'", "DISTRIB_RELEASE=21.02.3"},
      {"DISTRIB_RELEASE='21.02.3' ", "21.02.3' "},
      {"DISTRIB_RELEASE=' 21.02.3 '", " 21.02.3 "},
      {"DISTRIB_RELEASE='21.02.3'''", "21.02.3"},
      {"DISTRIB_RELEASE='''21.02.3'", "''21.02.3"},
      {"DISTRIB_RELEASE='it's'", "it's"},
      {"DISTRIB_RELEASE='DISTRIB_RELEASE='21.02.3'", "21.02.3"},
      {"DISTRIB_RELEASE='DISTRIB_RELEASE=DISTRIB_RELEASE='x'", "DISTRIB_RELEASE=DISTRIB_RELEASE='x"},
      {"DISTRIB_RELEASE=''''", ""},
      {"DISTRIB_RELEASE='r\u00e9lease\u3000'", "r\u00e9lease\u3000"},
      // Lines that do not qualify leave the earlier value alone.
      {"", std::nullopt},
      {"DISTRIB_RELEASE", std::nullopt},
      {" DISTRIB_RELEASE='1'", std::nullopt},
      {"\tDISTRIB_RELEASE='1'", std::nullopt},
      {"distrib_release='1'", std::nullopt},
      {"DISTRIB_RELEASE_X='1'", std::nullopt},
      {"DISTRIB_RELEASE = '1'", std::nullopt},
      {"export DISTRIB_RELEASE='1'", std::nullopt},
      {"DISTRIB_REVISION='r1'", std::nullopt},
  };
  for (const LineCase& c : cases) {
    std::optional<std::string> absent;
    parse_release_line(c.line, absent);
    EXPECT_EQ(absent, c.out) << c.line;
    std::optional<std::string> earlier = "earlier";
    parse_release_line(c.line, earlier);
    EXPECT_EQ(earlier, c.out ? c.out : std::optional<std::string>("earlier")) << c.line;
  }
}

TEST(OpenwrtReleaseFromText, LinesOfTheWholeFile) {
  const LineCase cases[] = {
      {"DISTRIB_ID='OpenWrt'\nDISTRIB_RELEASE='23.05.5'\nDISTRIB_REVISION='r24106-10cc5fcd00'\n", "23.05.5"},
      {"DISTRIB_ID='OpenWrt'\r\nDISTRIB_RELEASE='23.05.5'\r\nDISTRIB_REVISION='r1'\r\n", "23.05.5"},
      // Two carriage returns before a line feed: only one goes with it.
      {"DISTRIB_RELEASE='1'\r\r\nX=1", "1'\r"},
      // A carriage return alone does not end a line.
      {"DISTRIB_RELEASE='1'\rDISTRIB_REVISION='r1'", "1'\rDISTRIB_REVISION='r1"},
      {"DISTRIB_ID='OpenWrt'\rDISTRIB_RELEASE='1'", std::nullopt},
      // The trailing blank stays on an inner line, and goes with the whole-text trim on the last one.
      {"DISTRIB_RELEASE='21.02.3' \nX=1", "21.02.3' "},
      {"X=1\nDISTRIB_RELEASE='21.02.3' ", "21.02.3"},
      // White space before the key counts only when nothing else stands before it in the file.
      {" \n\t DISTRIB_RELEASE='1'\n", "1"},
      {"X=1\n DISTRIB_RELEASE='1'\n", std::nullopt},
      {"DISTRIB_RELEASE='1'\nDISTRIB_RELEASE='2'\nDISTRIB_ID='OpenWrt'", "2"},
      {"DISTRIB_RELEASE='1'\nDISTRIB_RELEASE=''\n", ""},
      {"DISTRIB_RELEASE='1'\n\n\nX=1", "1"},
      {"", std::nullopt},
      {" \n\t\u3000", std::nullopt},
      {"DISTRIB_ID='OpenWrt'", std::nullopt},
      {"DISTRIB_RELEASE='1'", "1"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(openwrt_release_from_text(c.line), c.out) << c.line;
  }
}

TEST(JoinVpnProviders, EveryCombinationInTestOrder) {
  // Bit i of the mask selects entry i of the tested list.
  const char* expected[] = {
      "none",
      "wireguard",
      "fastd",
      "wireguard, fastd",
      "tunneldigger",
      "wireguard, tunneldigger",
      "fastd, tunneldigger",
      "wireguard, fastd, tunneldigger",
  };
  for (unsigned mask = 0; mask < 8; ++mask) {
    std::vector<std::string_view> present;
    for (unsigned i = 0; i < 3; ++i) {
      if (mask & (1u << i)) present.push_back(potential_vpn_provides[i]);
    }
    EXPECT_EQ(join_vpn_providers(present), expected[mask]) << mask;
  }
}

}  // namespace
}  // namespace fw
