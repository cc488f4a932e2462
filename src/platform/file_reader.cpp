#include "platform/file_reader.h"

#include <array>
#include <string>

namespace kvr {
namespace {

Error larger_than(std::uint64_t max_bytes) { return Error("file larger than " + std::to_string(max_bytes) + " bytes"); }

}  // namespace

Result<std::string> read_whole_file(FileReader& reader, const std::filesystem::path& path, std::uint64_t max_bytes) {
  Result<std::unique_ptr<ReadableFile>> file = reader.open(path);
  if (!file) return file.error();
  if ((*file)->size() > max_bytes) return larger_than(max_bytes);
  std::string content;
  content.reserve(static_cast<std::size_t>((*file)->size()));
  std::array<std::byte, 16 * 1024> block;
  for (;;) {
    // One byte past the limit is enough to know the file is too large; no more is asked for.
    const std::uint64_t left = max_bytes - content.size();
    const std::size_t wanted = left < block.size() ? static_cast<std::size_t>(left) + 1 : block.size();
    Result<std::size_t> got = (*file)->read(std::span(block).first(wanted));
    if (!got) return got.error();
    if (*got == 0) return content;
    if (*got > max_bytes - content.size()) return larger_than(max_bytes);
    content.append(reinterpret_cast<const char*>(block.data()), *got);
  }
}

}  // namespace kvr
