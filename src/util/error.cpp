// Rendering of error values for the fatal-failure line.
#include "util/error.h"

#include <cstring>
#include <utility>

namespace fw {

Error invalid(std::string text) { return Error{ErrorKind::invalid_data, std::move(text)}; }

// The errno value is kept next to the system's text, so that describe can append it as "(os error
// N)".
Error os_error(int errnum) {
  return Error{ErrorKind::os, std::strerror(errnum), errnum};
}

static const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::unexpected_eof: return "unexpected end of data";
    case ErrorKind::invalid_input: return "invalid input";
    case ErrorKind::invalid_data: return "invalid data";
    case ErrorKind::not_found: return "not found";
    case ErrorKind::unsupported: return "unsupported";
    case ErrorKind::out_of_memory: return "out of memory";
    case ErrorKind::interrupted: return "interrupted";
    case ErrorKind::write_zero: return "write zero";
    case ErrorKind::os: return "os error";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "error";
}

std::string describe(const Error& error) {
  // The os kind skips kind_name, so its "os error" label never prefixes the line.
  if (error.kind == ErrorKind::os) {
    return error.text + " (os error " + std::to_string(error.os_errno) + ")";
  }
  std::string out = kind_name(error.kind);
  // With empty text only the kind name is written; the error from oom() renders as "out of
  // memory".
  if (!error.text.empty()) {
    out += ": ";
    out += error.text;
  }
  return out;
}

}  // namespace fw
