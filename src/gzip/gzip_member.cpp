// Decoding the first gzip member.
#include "gzip/gzip_member.h"

namespace fw {

Result<ImageBuffer> decode_gzip_member(Bytes) {
  return Error{ErrorKind::unsupported, "gzip decoding not built yet"};
}

}  // namespace fw
