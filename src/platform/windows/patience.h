// Patience with files another program holds for a moment. Windows side only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>

#include "common/error.h"
#include "platform/held_files.h"

namespace kvr {

// How long an operation waits for another program's handle to go away.
struct Patience {
  // Antivirus scanners hold a file they inspect for up to several seconds (cloud look-ups take longer than local
  // ones), and widely used command-line tools wait up to about 30 s for them before they give up. Waiting a little
  // longer than a scan costs a player nothing next to a failed install and its rollback.
  DWORD limit_ms = 30000;
  // From then on the player is told what the tool waits for.
  DWORD notice_after_ms = 2000;
  HeldFileNotice notice;
};

// Whether `code` is what another program's handle causes: a sharing or lock violation, or access denied, which
// Windows answers for a rename over a file that is open anywhere and for a file waiting to be deleted.
bool is_held_file_code(DWORD code);

// What came of an operation made with patience.
struct Attempts {
  DWORD code = 0;         // the last attempt's: 0 on success
  bool held_out = false;  // it still failed with a held-file code when the patience ran out
};

// Makes `attempt` (which returns 0 on success, else the error code of its failure) again while it fails with a
// held-file code, after waits of 10 ms doubling up to 500 ms, until `patience.limit_ms` have passed; the notice is
// told once after `patience.notice_after_ms`. Access denied on a folder is its answer, not a holder: no wait; nor
// access denied at all without `access_denied_may_pass`, for an operation that the system refuses that way for good
// reasons of its own.
Attempts with_patience(const Patience& patience, const std::filesystem::path& file,
                       const std::function<DWORD()>& attempt, bool access_denied_may_pass = true);

// The error of an operation on `file` that failed: after a wait that ran out, the system's error with the file's path
// in front of it; otherwise the system's error alone.
Error file_error(const Attempts& attempts, const std::filesystem::path& file);

}  // namespace kvr
