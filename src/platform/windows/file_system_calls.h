// What tests of the Windows file system can change: the Win32 calls whose failures Wine cannot produce (a volume
// without final path names, reparse points that are not links, a folder flush that the file system refuses) and the
// patience with held files. Windows side only.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/file_system.h"
#include "platform/windows/patience.h"

namespace kvr {

struct FileSystemCalls {
  decltype(&::GetFinalPathNameByHandleW) final_path_name = &::GetFinalPathNameByHandleW;
  decltype(&::GetFileInformationByHandleEx) file_information = &::GetFileInformationByHandleEx;
  decltype(&::FindFirstFileExW) find_first = &::FindFirstFileExW;
  decltype(&::FindNextFileW) find_next = &::FindNextFileW;
  decltype(&::FlushFileBuffers) flush_buffers = &::FlushFileBuffers;  // of folders
};

// The Windows file system with these calls and this patience; make_file_system() uses the defaults.
std::unique_ptr<FileSystem> make_windows_file_system(const FileSystemCalls& calls, Patience patience);

}  // namespace kvr
