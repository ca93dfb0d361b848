// Escaping of text for display in a quoted message: quotes, backslashes, control and invisible characters.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Renders valid UTF-8 `text` for display between double quotes: \0 \t \n \r, a backslash before
// " ' and \, a Unicode escape \u{hex} for combining and non-printable characters, everything else as is.
std::string escape_path(std::string_view text);

// Renders bytes that may not be UTF-8: every well-formed sequence as escape_path does, and every byte
// that is not part of one as \xHH (lower-case hex).
std::string escape_bytes(std::string_view bytes);

// True when escape_path writes `cp` as a Unicode escape \u{hex}.
bool needs_unicode_escape(char32_t cp);

}  // namespace fw
