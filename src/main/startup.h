// What the process settles before it looks at its arguments.
#pragma once

#include "util/result.h"

namespace fw {

// Ignores the broken-pipe signal, so that writing to a pipe without reader fails as a write, and
// reopens each of standard input, output and error that is closed on the null device, so that it keeps
// its number and no file opened later can take its place.
Status prepare_process();

}  // namespace fw
