// Writing to standard output and standard error, and the one form of a fatal failure.
#pragma once

#include <string_view>

#include "util/error.h"

namespace fw {

// Writes `text` (one whole line, its line feed included) to standard output. Interrupted and
// partial writes are continued; a failed write is the fatal failure "failed printing to stdout".
void print(std::string_view text);

// Writes "<message>: <description of error>" to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message, const Error& error);

// The same with a ready-made description.
[[noreturn]] void fatal(std::string_view message, std::string_view description);

}  // namespace fw
