// Fuzz target: path escaping. The result must be valid UTF-8, free of raw control characters,
// and decode back to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "unicode/escape.h"
#include "util/utf8.h"

namespace {

// Reverses the escapes: \0 \t \n \r \" \' \\ and \u{hex}; nothing when the text holds another
// backslash sequence or a \u{} that is not one to six lower-case hex digits.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i == text.size()) return std::nullopt;
    char e = text[i++];
    switch (e) {
      case '0': out += '\0'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '"': case '\'': case '\\': out += e; break;
      case 'u': {
        if (i == text.size() || text[i] != '{') return std::nullopt;
        std::size_t close = text.find('}', i);
        if (close == std::string_view::npos || close - i - 1 < 1 || close - i - 1 > 6) return std::nullopt;
        char32_t cp = 0;
        for (std::size_t k = i + 1; k < close; ++k) {
          char h = text[k];
          if (h >= '0' && h <= '9') cp = cp * 16 + static_cast<char32_t>(h - '0');
          else if (h >= 'a' && h <= 'f') cp = cp * 16 + static_cast<char32_t>(h - 'a' + 10);
          else return std::nullopt;
        }
        if (text[i + 1] == '0' || cp > 0x10FFFF) return std::nullopt;  // no leading zeros
        fw::append_utf8(out, cp);
        i = close + 1;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool holds_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = fw::next_code_point(text, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!fw::is_valid_utf8(input)) return 0;
  std::string escaped = fw::escape_bytes(input);
  if (!fw::is_valid_utf8(escaped)) std::abort();
  if (holds_control_character(escaped)) std::abort();
  std::optional<std::string> back = unescape(escaped);
  if (!back || *back != input) std::abort();
  return 0;
}
