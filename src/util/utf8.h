// UTF-8 validation and code-point stepping (RFC 3629).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fw {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of code point `cp` (a scalar value: not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point starting at `pos` of valid UTF-8 `text` and advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Decodes the code point ending just before `end` of valid UTF-8 `text` and moves `end` to its start.
char32_t prev_code_point(std::string_view text, std::size_t& end);

}  // namespace fw
