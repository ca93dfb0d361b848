// Path rendering: the short escapes, the Unicode escape and the Unicode 16.0 property edges.
#include "unicode/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "unicode/unicode_tables.h"

namespace fw {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(EscapeBytes, RendersEachCharacterOfUtf8TextByTheTable) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", ""},
      {"plain/path-1.img.gz", "plain/path-1.img.gz"},
      {"with blank", "with blank"},
      // Short escapes.
      {"a\0b"sv, "a\\0b"},
      {"\t\n\r", "\\t\\n\\r"},
      {"\"'\\", "\\\"\\'\\\\"},
      // Other C0 and C1 controls, and DEL, take the Unicode escape without leading zeros.
      {"\x01\x1b\x1f", "\\u{1}\\u{1b}\\u{1f}"},
      {"~\x7f", "~\\u{7f}"},
      {"\u0080\u009f", "\\u{80}\\u{9f}"},
      // Written as themselves: accented letters, other scripts, symbols, an emoji.
      {"\u00e9\u00a1", "\u00e9\u00a1"},
      {"\u0436\u4e2d\u0370", "\u0436\u4e2d\u0370"},
      {"\ufffd\U0001F600", "\ufffd\U0001F600"},
      {"\u0903", "\u0903"},  // a spacing mark without Grapheme_Extend
      // Grapheme_Extend: combining marks, joiners, variation selectors, also outside category Mn.
      {"e\u0301", "e\\u{301}"},
      {"\u0300\u036f", "\\u{300}\\u{36f}"},
      {"\u093c\u09be\u200c", "\\u{93c}\\u{9be}\\u{200c}"},
      {"\u2764\ufe0f", "\u2764\\u{fe0f}"},
      {"\uff9e\U000E0100", "\\u{ff9e}\\u{e0100}"},
      // Format, separators, private use, unassigned and noncharacters.
      {"\u00a0\u00ad\u200b\ufeff", "\\u{a0}\\u{ad}\\u{200b}\\u{feff}"},
      {"\u2028\u2029\u3000", "\\u{2028}\\u{2029}\\u{3000}"},
      {"\ue000\uf8ff\U00100000", "\\u{e000}\\u{f8ff}\\u{100000}"},
      {"\u0378\uffff\U0010FFFF", "\\u{378}\\u{ffff}\\u{10ffff}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_bytes(c.input), c.expected) << c.expected;
  }
}

TEST(EscapeBytes, ShowsEveryByteOutsideAWellFormedSequenceInHex) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"ab\xff", "ab\\xff"},
      {"\xc3", "\\xc3"},                        // truncated at the end
      {"\xc3(", "\\xc3("},                      // lead byte followed by a non-continuation
      {"\xc0\xaf", "\\xc0\\xaf"},               // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},      // a surrogate
      {"\xe2\x82\xac\xe2\x82", "\u20ac\\xe2\\x82"},  // valid sequence then a cut one
      {"'\x80\t\u00a0", "\\'\\x80\\t\\u{a0}"},  // valid characters keep their path rendering
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_bytes(c.input), c.expected) << c.expected;
  }
}

// The generated table must stay searchable: sorted, non-overlapping and merged.
TEST(UnicodeTables, RangesAreSortedDisjointAndMerged) {
  const auto& ranges = unicode::needs_escape_ranges;
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last) << i;
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
    }
  }
  EXPECT_LE(ranges.back().last, 0x10FFFFu);
}

}  // namespace
}  // namespace fw
