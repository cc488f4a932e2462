/*
 * Retries a file operation while another program's handle blocks it. with_patience calls the
 * attempt, uses is_held_file_code and is_folder to decide whether to wait, sleeps with a growing
 * wait, and tells the notice once. file_error then turns the resulting Attempts into an Error,
 * putting the path in front only when the waiting ran out.
 */
#include "platform/windows/patience.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(wide_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool is_held_file_code(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

Attempts with_patience(const Patience& patience, const std::filesystem::path& file,
                       const std::function<DWORD()>& attempt, bool access_denied_may_pass) {
  DWORD waited = 0;
  bool told = false;
  for (DWORD wait = 10;; wait = std::min<DWORD>(wait * 2, 500)) {
    const DWORD code = attempt();
    if (code == 0 || !is_held_file_code(code)) return Attempts{code, false};
    if (code == ERROR_ACCESS_DENIED && (!access_denied_may_pass || is_folder(file))) return Attempts{code, false};
    if (waited >= patience.limit_ms) return Attempts{code, true};
    if (!told && waited >= patience.notice_after_ms) {
      told = true;
      if (patience.notice) patience.notice(file);
    }
    // The last wait is trimmed so the total lands on the limit: with a limit of 30000 and 29800
    // waited it sleeps 200 ms, not 500, and the next held failure returns held_out. A limit of 0
    // returns held_out at the first held failure.
    wait = std::min(wait, patience.limit_ms - waited);
    ::Sleep(wait);
    waited += wait;
  }
}

Error file_error(const Attempts& attempts, const std::filesystem::path& file) {
  if (attempts.held_out) return system_error(attempts.code).context(safe_path_text(file));
  return system_error(attempts.code);
}

}  // namespace kvr
