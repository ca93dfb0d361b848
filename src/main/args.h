// The process's argument list as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace fw {

// Converts every entry of the argument list, the program name included, to a text. An entry that is
// not valid UTF-8 is an error naming its position and showing it escaped; so is an empty list, which
// lacks even the program name. Entries are all checked before the caller looks at their number.
Result<std::vector<std::string>> utf8_args(int argc, const char* const* argv);

}  // namespace fw
