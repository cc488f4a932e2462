// Junctions: the reparse point that any user can make on Windows, and that safe_join and the plugin scan must see as
// a link. Wine 8 cannot make one (FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED), so there the test skips.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/temp_folder.h"
#include "platform/windows/handle.h"

namespace kvr {
namespace {

// The mount-point form of REPARSE_DATA_BUFFER, which mingw declares only in driver headers.
struct MountPointReparseBuffer {
  DWORD reparse_tag;
  WORD reparse_data_length;
  WORD reserved;
  WORD substitute_name_offset;
  WORD substitute_name_length;
  WORD print_name_offset;
  WORD print_name_length;
  WCHAR path_buffer[1];
};

// Turns the empty folder `link` into a junction to the folder `target`; false where the system refuses.
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
  std::vector<char> buffer(offsetof(MountPointReparseBuffer, path_buffer) + names_bytes);
  auto* data = reinterpret_cast<MountPointReparseBuffer*>(buffer.data());
  data->reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
  data->reparse_data_length = static_cast<WORD>(8 + names_bytes);
  data->substitute_name_offset = 0;
  data->substitute_name_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  data->print_name_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->print_name_length = static_cast<WORD>(print.size() * sizeof(WCHAR));
  WCHAR* names = reinterpret_cast<WCHAR*>(buffer.data() + offsetof(MountPointReparseBuffer, path_buffer));
  std::copy(substitute.begin(), substitute.end(), names);
  names[substitute.size()] = L'\0';
  std::copy(print.begin(), print.end(), names + substitute.size() + 1);
  names[substitute.size() + 1 + print.size()] = L'\0';

  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  UniqueHandle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return false;
  DWORD returned = 0;
  if (!::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                         nullptr, 0, &returned, nullptr)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(Junction, IsALinkUnlessFollowedAndIsListedAsOne) {
  TempFolder folder;
  folder.write("target/inside.dll", "x");
  if (!make_junction(folder.path() / "junction", folder.path() / "target")) {
    GTEST_SKIP() << "this system cannot create junctions (Wine 8 answers ERROR_NOT_SUPPORTED)";
  }
  std::unique_ptr<FileSystem> files = make_file_system();
  Result<FileAttributes> itself = files->attributes(folder.path() / "junction", LinkMode::kNoFollow);
  ASSERT_TRUE(itself.has_value()) << itself.error().to_string();
  EXPECT_TRUE(itself->is_link);
  Result<FileAttributes> followed = files->attributes(folder.path() / "junction", LinkMode::kFollow);
  ASSERT_TRUE(followed.has_value()) << followed.error().to_string();
  EXPECT_FALSE(followed->is_link);
  EXPECT_EQ(followed->kind, FileKind::kDirectory);

  Result<std::vector<FolderEntry>> entries = files->list_folder(folder.path());
  ASSERT_TRUE(entries.has_value());
  auto listed =
      std::find_if(entries->begin(), entries->end(), [](const FolderEntry& entry) { return entry.name == "junction"; });
  ASSERT_NE(listed, entries->end());
  EXPECT_TRUE(listed->is_link);
  ::RemoveDirectoryW((folder.path() / "junction").c_str());  // the junction only, never what it points to
}

}  // namespace
}  // namespace kvr
