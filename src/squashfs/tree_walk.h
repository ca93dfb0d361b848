// The walk over the directory tree that builds the entry list, root first, depth-first in stored order.
#pragma once

#include <cstdint>
#include <vector>

#include "squashfs/entry.h"
#include "squashfs/inode.h"
#include "squashfs/metadata_table.h"
#include "util/result.h"

namespace fw::squashfs {

struct Tree {
  std::vector<Entry> entries;
  std::vector<FileLayout> files;  // indexed by Entry::file_index; hard links share one
};

// Walks from the root inode reference. Fails on a root that is no directory, a directory met
// twice (a cycle or a damaged tree), two directories whose listings share or overlap bytes of the
// directory table, more than 1024 levels, entry paths of more than 512 MiB in all, and entries
// whose type disagrees with their inode.
Result<Tree> walk_tree(const MetadataTable& inode_table, const MetadataTable& directory_table,
                       std::uint64_t root_reference, const InodeLimits& limits);

}  // namespace fw::squashfs
