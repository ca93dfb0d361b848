// MBR and GPT partition listing.
#include "partition/partition_table.h"

namespace fw {

Result<std::vector<Partition>> list_partitions(const ReadAt&) {
  return Error{ErrorKind::unsupported, "partition listing not built yet"};
}

}  // namespace fw
