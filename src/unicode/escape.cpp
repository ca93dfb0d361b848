// Escaping of text for display.
#include "unicode/escape.h"

namespace fw {

std::string escape_path(std::string_view text) { return std::string(text); }

}  // namespace fw
