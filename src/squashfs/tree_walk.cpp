// Directory tree walk with cycle, shared-listing, depth and path-size bounds.
#include "squashfs/tree_walk.h"

#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "squashfs/directory.h"

namespace fw::squashfs {

namespace {

constexpr unsigned max_depth = 1024;
// Paths repeat their parents' names, so a deep tree of long names with many entries at the
// bottom could ask for far more memory than the image holds; real trees stay far below this.
constexpr std::uint64_t max_path_bytes = std::uint64_t{512} << 20;

class Walker {
 public:
  Walker(const MetadataTable& inodes, const MetadataTable& directories, const InodeLimits& limits)
      : inodes_(inodes), directories_(directories), limits_(limits) {}

  Status walk_root(std::uint64_t root_reference) {
    Result<std::size_t> offset = inodes_.locate(root_reference);
    if (!offset) return std::move(offset).error();
    Result<Inode> root = read_inode(inodes_, *offset, limits_);
    if (!root) return std::move(root).error();
    if (root->kind != EntryKind::directory) {
      return invalid("root inode has type " + std::to_string(root->type) + ", not a directory");
    }
    visited_directories_.insert(*offset);
    tree_.entries.push_back(Entry{"/", EntryKind::directory});
    return walk_directory(*root, "/", 1);
  }

  Tree take() { return std::move(tree_); }

 private:
  Status walk_directory(const Inode& dir, const std::string& path, unsigned depth) {
    Result<ListingPlace> place = locate_listing(directories_, dir);
    if (!place) return std::move(place).error();
    if (Status s = claim_listing(*place, path); !s) return s;
    Result<std::vector<DirectoryEntry>> listing = read_listing(directories_, *place);
    if (!listing) return std::move(listing).error();
    for (const DirectoryEntry& child : *listing) {
      std::string child_path = path.size() == 1 ? "/" + child.name : path + "/" + child.name;
      if (Status s = add_entry(child, child_path, depth); !s) return s;
    }
    return {};
  }

  Status add_entry(const DirectoryEntry& child, const std::string& child_path, unsigned depth) {
    Result<std::size_t> offset = inodes_.locate(child.inode_block, child.inode_offset);
    if (!offset) return std::move(offset).error();
    Result<Inode> inode = read_inode(inodes_, *offset, limits_);
    if (!inode) return std::move(inode).error();
    if (basic_type(inode->type) != child.type) {
      return invalid("entry " + child_path + " has type " + std::to_string(child.type) + " but its inode has type " +
                     std::to_string(inode->type));
    }
    path_bytes_ += child_path.size();
    if (path_bytes_ > max_path_bytes) {
      return invalid("entry paths exceed " + std::to_string(max_path_bytes) + " bytes in all");
    }
    Entry entry{child_path, inode->kind};
    if (inode->kind == EntryKind::regular_file) entry.file_index = file_index(*offset, std::move(inode->file));
    tree_.entries.push_back(std::move(entry));
    if (inode->kind != EntryKind::directory) return {};
    if (!visited_directories_.insert(*offset).second) {
      return invalid("directory " + child_path + " is reached a second time (a cycle or a shared directory)");
    }
    if (depth >= max_depth) return invalid("directory " + child_path + " lies deeper than 1024 levels");
    return walk_directory(*inode, child_path, depth + 1);
  }

  // Every byte of the directory table belongs to at most one walked listing, so the entry list grows
  // at most linearly with the table: directory inodes that share a listing, or whose listings
  // overlap, would otherwise repeat its entries once per inode. Claims are disjoint, so only the
  // neighbours of the new range in start order can overlap it.
  Status claim_listing(ListingPlace place, const std::string& path) {
    if (place.size == 0) return {};
    const std::size_t end = place.start + place.size;
    auto next = claimed_.lower_bound(place.start);
    auto clash = claimed_.end();
    if (next != claimed_.end() && next->first < end) {
      clash = next;
    } else if (next != claimed_.begin() && std::prev(next)->second.end > place.start) {
      clash = std::prev(next);
    }
    if (clash != claimed_.end()) {
      return invalid("directory listings of " + tree_.entries[clash->second.entry].path + " and " + path +
                     " overlap (directory table bytes " + range_text(clash->first, clash->second.end) + " and " +
                     range_text(place.start, end) + ")");
    }
    claimed_.emplace_hint(next, place.start, Claim{end, tree_.entries.size() - 1});
    return {};
  }

  static std::string range_text(std::size_t start, std::size_t end) {
    return std::to_string(start) + ".." + std::to_string(end);
  }

  // Hard links name one inode several times; they share its layout.
  std::uint32_t file_index(std::size_t inode_offset, FileLayout&& layout) {
    auto [it, fresh] = file_by_inode_.emplace(inode_offset, static_cast<std::uint32_t>(tree_.files.size()));
    if (fresh) tree_.files.push_back(std::move(layout));
    return it->second;
  }

  const MetadataTable& inodes_;
  const MetadataTable& directories_;
  const InodeLimits& limits_;
  Tree tree_;
  std::unordered_set<std::size_t> visited_directories_;
  struct Claim {
    std::size_t end;    // one past the listing's last byte
    std::size_t entry;  // index of the directory's entry, for error texts
  };
  std::map<std::size_t, Claim> claimed_;  // listing ranges walked so far, by start
  std::unordered_map<std::size_t, std::uint32_t> file_by_inode_;
  std::uint64_t path_bytes_ = 0;
};

}  // namespace

Result<Tree> walk_tree(const MetadataTable& inode_table, const MetadataTable& directory_table,
                       std::uint64_t root_reference, const InodeLimits& limits) {
  Walker walker(inode_table, directory_table, limits);
  if (Status s = walker.walk_root(root_reference); !s) return std::move(s).error();
  return walker.take();
}

}  // namespace fw::squashfs
