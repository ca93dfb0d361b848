// Error values shared by every reader: a kind plus a text. Readers return them; only the run prints.
#pragma once

#include <string>

namespace fw {

enum class ErrorKind {
  unexpected_eof,  // the data ended before a read could be satisfied
  invalid_input,   // the input is not in the expected format (gzip layer)
  invalid_data,    // the data is in the format but inconsistent (partition and filesystem layers)
  not_found,       // something required is not there (e.g. no MBR signature)
  unsupported,     // valid data that this tool does not decode (e.g. an lzo block)
  // Out of memory. The libraries allocate through operator new and never catch std::bad_alloc: the
  // tool's operator new (main/allocation_failure.cpp) prints one line and aborts. This kind is
  // reported only where memory is asked for outside operator new and the failure is seen: the image
  // buffer (the one allocation sized by the input, so its failure is the tool's "out of memory"
  // message rather than an abort) and the contexts of the C decoding libraries.
  out_of_memory,
  interrupted,     // a system call was interrupted; callers retry
  write_zero,      // a write took no bytes at all, so repeating it would make no progress
  os,              // the operating system's error; `os_errno` holds its number
};

struct Error {
  ErrorKind kind;
  std::string text;
  int os_errno = 0;
};

// An invalid_data error: the data is in its format but breaks one of its rules, as `text` says.
Error invalid(std::string text);

// Builds an Error from errno-style numbers, with the system's message as text.
Error os_error(int errnum);

// Renders an error for a fatal-failure line, e.g. "unexpected end of data: Read past end of buffer"
// or "Is a directory (os error 21)".
std::string describe(const Error& error);

}  // namespace fw
