// Escaping of text for display in a quoted message: quotes, backslashes, control and invisible characters.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Renders `bytes` for display between double quotes. Each well-formed UTF-8 sequence is a character:
// \0 \t \n \r, a backslash before " ' and \, a Unicode escape \u{hex} for combining and non-printable
// characters, everything else as is. Every byte that is not part of a well-formed sequence becomes
// \xHH (lower-case hex), so text that is valid UTF-8 never shows a \x escape.
std::string escape_bytes(std::string_view bytes);

// True when escape_bytes writes `cp` as a Unicode escape \u{hex}.
bool needs_unicode_escape(char32_t cp);

}  // namespace fw
