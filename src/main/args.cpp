// Conversion of the argument list to UTF-8 texts.
#include "main/args.h"

#include "unicode/escape.h"
#include "util/utf8.h"

namespace fw {

Result<std::vector<std::string>> utf8_args(int argc, const char* const* argv) {
  // The usage line needs the program name, so a list without it cannot be answered with usage.
  if (argc <= 0) return Error{ErrorKind::invalid_input, "the argument list is empty, not even the program name"};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string entry(argv[i]);
    if (!is_valid_utf8(entry)) {
      std::string which = i == 0 ? "the program name" : "argument " + std::to_string(i);
      return Error{ErrorKind::invalid_input, which + " is not valid UTF-8: \"" + escape_bytes(entry) + "\""};
    }
    args.push_back(std::move(entry));
  }
  return args;
}

}  // namespace fw
