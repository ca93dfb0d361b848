// Unicode 16.0 character-property tables used by path rendering (generated data in unicode_tables.cpp).
#pragma once

#include <span>

namespace fw::unicode {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Code points written as a Unicode escape: Grapheme_Extend from U+0300 up, and the general categories
// Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs without U+0020. Sorted, disjoint and not adjacent.
extern const std::span<const CodePointRange> needs_escape_ranges;

}  // namespace fw::unicode
