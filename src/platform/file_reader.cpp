#include "platform/file_reader.h"

#include <array>

namespace kvr {

Result<std::string> read_whole_file(FileReader& reader, const std::filesystem::path& path) {
  Result<std::unique_ptr<ReadableFile>> file = reader.open(path);
  if (!file) return file.error();
  std::string content;
  std::array<std::byte, 16 * 1024> block;
  for (;;) {
    Result<std::size_t> got = (*file)->read(block);
    if (!got) return got.error();
    if (*got == 0) return content;
    content.append(reinterpret_cast<const char*>(block.data()), *got);
  }
}

}  // namespace kvr
