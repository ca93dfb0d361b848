// fwreport: prints a seven-line summary of a gzip-compressed firmware disk image.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "gzip/gzip_file.h"
#include "main/args.h"
#include "main/output.h"
#include "main/read_at_vec.h"
#include "main/report.h"
#include "main/startup.h"
#include "partition/partition_table.h"
#include "squashfs/filesystem.h"
#include "unicode/escape.h"

int main(int argc, char** argv) {
  if (fw::Status started = fw::prepare_process(); !started) {
    fw::fatal("Opening the null device for a closed standard stream failed", started.error());
  }

  // Every entry is converted before the count is looked at: a bad third argument is fatal, not usage.
  fw::Result<std::vector<std::string>> converted = fw::utf8_args(argc, argv);
  if (!converted) fw::fatal("Reading the command line failed", converted.error());
  const std::vector<std::string>& args = *converted;
  // utf8_args refuses an empty list, so args[0] always exists here. A wrong argument count prints
  // usage and still exits with status 0, as the other non-fatal outcomes below do.
  if (args.size() != 2) {
    fw::print("Usage: " + args[0] + " <image>\n");
    return 0;
  }
  const std::string& compressed_diskpath = args[1];
  // Following symbolic links; whatever makes the query fail counts as missing.
  struct stat st;
  if (stat(compressed_diskpath.c_str(), &st) != 0) {
    fw::print("File \"" + fw::escape_bytes(compressed_diskpath) + "\" does not exist!\n");
    return 0;
  }

  fw::Result<fw::InputFile> file = fw::open_input_file(compressed_diskpath.c_str());
  if (!file) fw::fatal("Opening file failed", file.error());
  fw::Result<fw::ImageBuffer> buffer = fw::decode_first_member(*file);
  if (!buffer) fw::fatal("Decoding gzip failed", buffer.error());

  // The reader only views the buffer's bytes. Keeping it inside this lambda ends it before the
  // buffer is moved into the filesystem below, so no view outlives that move.
  fw::Result<std::vector<fw::Partition>> partitions = [&] {
    fw::ReadAtVec reader(buffer->bytes());
    return fw::list_partitions(reader);
  }();
  if (!partitions) fw::fatal("Listing partitions failed", partitions.error());
  // The squashfs is taken from the second listed partition, index 1, in the order list_partitions
  // returns them. With fewer than two, a message is printed and the status is 0.
  if (partitions->size() < 2) {
    fw::print("Not enough partitions!\n");
    return 0;
  }
  const fw::Partition& part = (*partitions)[1];

  // The filesystem receives the whole decoded image by move, plus the byte offset where the chosen
  // partition begins within it.
  fw::Result<fw::squashfs::Filesystem> read_filesystem =
      fw::squashfs::Filesystem::open(std::move(*buffer), part.first_byte);
  if (!read_filesystem) fw::fatal("Opening squashfs failed", read_filesystem.error());

  fw::print_report(fw::gather_report_values(*read_filesystem));
  return 0;
}
