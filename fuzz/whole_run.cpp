// Fuzz target: the run from raw disk-image bytes (after gzip decoding) up to the gathered report values.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "main/read_at_vec.h"
#include "main/report.h"
#include "partition/partition_table.h"
#include "squashfs/filesystem.h"
#include "fuzz/poisoned_tail.h"
#include "util/image_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fw::Result<fw::ImageBuffer> image = fw::ImageBuffer::copy_of(fw::Bytes(data, size));
  if (!image) return 0;
  fw::fuzz::PoisonedTail tail(*image);
  // The reader lives only inside this lambda, so it is gone before the image it reads is moved
  // into the filesystem below.
  fw::Result<std::vector<fw::Partition>> partitions = [&] {
    fw::ReadAtVec reader(image->bytes());
    return fw::list_partitions(reader);
  }();
  // The filesystem is looked for only in the second listed partition; with fewer than two, the
  // input ends here.
  if (!partitions || partitions->size() < 2) return 0;
  std::uint64_t first_byte = (*partitions)[1].first_byte;
  fw::Result<fw::squashfs::Filesystem> fs = fw::squashfs::Filesystem::open(std::move(*image), first_byte);
  if (!fs) return 0;
  // The values are gathered only to run that code over the image, then discarded.
  fw::ReportValues values = fw::gather_report_values(*fs);
  (void)values;
  return 0;
}
