// Test support: the committed archives (made by tools/gen_zip_fixtures.py) and the contents their entries hold.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "common/error.h"
#include "zip/zip_archive.h"

namespace kvr::zip_test {

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(KVR_ZIP_TESTDATA) / name; }

inline const std::string kHello = "Hello from the mod pack.\n";

// The 26,500-byte text of data/lorem.txt, as the generator writes it.
inline std::string lorem() {
  std::string text;
  char line[64];
  for (int i = 0; i < 500; ++i) {
    const int length = std::snprintf(line, sizeof line, "line %05d: BepInEx plugin data for the test archive\n", i);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

// Everything `reader` yields up to its end, read in pieces of `piece` bytes; an error as soon as a read fails.
inline Result<std::string> read_all(ZipEntryReader& reader, std::size_t piece = 1000) {
  std::string content;
  std::string buffer(piece, '\0');
  for (;;) {
    Result<std::size_t> got = reader.read(std::as_writable_bytes(std::span(buffer)));
    if (!got) return got.error();
    if (*got == 0) return content;
    content.append(buffer, 0, *got);
  }
}

}  // namespace kvr::zip_test
