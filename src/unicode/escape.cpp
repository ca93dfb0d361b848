// Escaping of text for display: the short escapes, the Unicode escape and the table look-up.
#include "unicode/escape.h"

#include <algorithm>

#include "unicode/unicode_tables.h"
#include "util/utf8.h"

namespace fw {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends \u{hex}: lower-case hexadecimal without leading zeros.
void append_unicode_escape(std::string& out, char32_t cp) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

// Appends the code point `cp`, whose UTF-8 form is `bytes`, rendered by the escape table.
void append_escaped(std::string& out, char32_t cp, std::string_view bytes) {
  switch (cp) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'"': out += "\\\""; return;
    case U'\'': out += "\\'"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (needs_unicode_escape(cp)) {
    append_unicode_escape(out, cp);
  } else {
    out += bytes;
  }
}

// Length of the UTF-8 sequence that `lead` announces (1 for a byte that starts none).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool needs_unicode_escape(char32_t cp) {
  const auto& ranges = unicode::needs_escape_ranges;
  // The first range whose last code point is not below `cp` is the only one that can hold it.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), cp,
                             [](const unicode::CodePointRange& r, char32_t c) { return r.last < c; });
  return it != ranges.end() && it->first <= cp;
}

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t len = std::min(sequence_length(static_cast<unsigned char>(bytes[pos])), bytes.size() - pos);
    std::string_view sequence = bytes.substr(pos, len);
    if (is_valid_utf8(sequence)) {
      std::size_t step = 0;
      append_escaped(out, next_code_point(sequence, step), sequence);
      pos += len;
    } else {
      auto byte = static_cast<unsigned char>(bytes[pos]);
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
      ++pos;
    }
  }
  return out;
}

}  // namespace fw
