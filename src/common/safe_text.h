// Text that comes from outside the tool (a server, a manifest, a redirect, a file or folder name, a Steam file, a ZIP
// entry) made safe to put inside a message for the console: it can neither drive the terminal nor reveal a secret.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// `text` as a message may quote it. Control characters (U+0000-U+001F, U+007F and U+0080-U+009F) are written as
// visible escapes: "\x" and two upper-case hexadecimal digits for U+0000-U+001F and U+007F, "\u" and four digits for
// U+0080-U+009F. Bytes that do not form UTF-8 become U+FFFD, one per maximal ill-formed subsequence. Every other
// character, the backslash included, is kept as it is, so text without such characters comes back byte-identical.
std::string safe_text(std::string_view text);

// A URL text (as received, parsed or not) as a message may quote it: safe_text of it, without the user name and
// password of its authority ("https://user:secret@host/x" reads "https://host/x"). Text that has no "scheme://" part
// has no authority and loses nothing.
std::string safe_url_text(std::string_view text);

}  // namespace kvr
