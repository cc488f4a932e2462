// The one way a file is copied into a folder the tool changes: never by writing into the file that is there, which
// may be a hard link to a file elsewhere, but by copying into a new file beside it and renaming that over the name.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

// Copies `source` to a new file kToolCopyPrefix + six random characters in the folder of `destination` (which must
// exist), flushes it, checks that its SHA-256 is `expected` (ASCII case ignored) and renames it over `destination`.
// Returns true once the checked copy holds the name, false when its digest differs. Whenever it does not return true,
// the new file is removed (a failure to remove is ignored) and `destination` is as it was. The caller flushes the
// folder when the rename must survive a power cut. Errors: create_with_random_name's, the system's for the copy, the
// flush and the rename, sha256_file's.
Result<bool> place_copy(FileSystem& files, FileReader& reader, RandomSource& random,
                        const std::filesystem::path& source, const std::filesystem::path& destination,
                        std::string_view expected);

// Removes the folder `folder` and the folders below it when none of them holds anything but folders: the name a
// file must take after the files in it went. Returns false, removing nothing, when a file, a link or an entry of
// another kind lies anywhere below it. Errors: the system's for a listing or a removal (some folders may be gone).
Result<bool> remove_emptied_folder(FileSystem& files, const std::filesystem::path& folder);

}  // namespace kvr
