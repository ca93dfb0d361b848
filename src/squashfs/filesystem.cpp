// SquashFS 4.0 reader.
#include "squashfs/filesystem.h"

namespace fw::squashfs {

struct Filesystem::State {
  ImageBuffer image;
  std::vector<Entry> entries;
};

Filesystem::Filesystem(std::unique_ptr<State> state) : state_(std::move(state)) {}
Filesystem::Filesystem(Filesystem&&) noexcept = default;
Filesystem& Filesystem::operator=(Filesystem&&) noexcept = default;
Filesystem::~Filesystem() = default;

Result<Filesystem> Filesystem::open(ImageBuffer, std::uint64_t) {
  return Error{ErrorKind::unsupported, "squashfs reader not built yet"};
}

const std::vector<Entry>& Filesystem::entries() const { return state_->entries; }

Result<FileReader> Filesystem::open_file(const Entry&) const {
  return Error{ErrorKind::unsupported, "squashfs reader not built yet"};
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t>) {
  return Error{ErrorKind::unsupported, "squashfs reader not built yet"};
}

std::uint64_t FileReader::size() const { return 0; }

}  // namespace fw::squashfs
