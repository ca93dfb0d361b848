// Escaping of text for display in a quoted message: quotes, backslashes, control and invisible characters.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Renders valid UTF-8 `text` for display between double quotes.
std::string escape_path(std::string_view text);

}  // namespace fw
