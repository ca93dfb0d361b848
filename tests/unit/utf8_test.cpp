// UTF-8 validation (RFC 3629) and code-point stepping.
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fw {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"a\0b"sv, true},
      {"\x7f", true},
      {"\xc2\x80", true},                  // smallest two-byte form
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},              // smallest three-byte form
      {"\xed\x9f\xbf", true},              // just below the surrogates
      {"\xee\x80\x80", true},              // just above them
      {"\xf0\x90\x80\x80", true},          // smallest four-byte form
      {"\xf4\x8f\xbf\xbf", true},          // U+10FFFF
      {"long ascii run before a mark \xcc\x81", true},
      // Overlong forms.
      {"\xc0\x80", false},
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      // Surrogates.
      {"\xed\xa0\x80", false},
      {"\xed\xbf\xbf", false},
      // Above U+10FFFF, and lead bytes that can never start a sequence.
      {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      // Stray continuation bytes and truncated sequences, also after an ASCII run.
      {"\x80", false},
      {"abcdefgh\xbf", false},
      {"\xc3", false},
      {"\xe2\x82", false},
      {"\xf0\x9f\x98", false},
      {"0123456789\xf0\x9f\x98", false},
      // A lead byte followed by something that is not a continuation.
      {"\xc3(", false},
      {"\xe2\x28\xa1", false},
      {"\xf0\x9f\x98(", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8, StepsForwardAndBackOverEachLength) {
  const std::string text = "a\u00e9\u20ac\U0001F600";
  const char32_t expected[] = {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'};
  std::size_t pos = 0;
  for (char32_t cp : expected) EXPECT_EQ(next_code_point(text, pos), cp);
  EXPECT_EQ(pos, text.size());
  for (std::size_t i = std::size(expected); i-- > 0;) EXPECT_EQ(prev_code_point(text, pos), expected[i]);
  EXPECT_EQ(pos, 0u);
}

}  // namespace
}  // namespace fw
