// Fuzz target: MBR and GPT listing through the in-memory positioned reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "main/read_at_vec.h"
#include "partition/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader works over the fuzzer's own exactly sized buffer, so that any read past the
  // end of the image is caught by the address sanitizer byte for byte.
  fw::ReadAtVec reader(fw::Bytes(data, size));
  fw::Result<std::vector<fw::Partition>> partitions = fw::list_partitions(reader);
  if (!partitions) return 0;
  // An MBR lists at most its four slots; a GPT at most 65535 entries.
  if (partitions->size() > 65535) std::abort();
  for (const fw::Partition& p : *partitions) {
    if (p.length != 0 && p.first_byte > UINT64_MAX - (p.length - 1)) std::abort();
  }
  return 0;
}
