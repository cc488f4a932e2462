/*
 * Keeps an error's messages outermost first, since context inserts at the front, and prints them
 * joined by ": " before any OS error.
 */
#include "common/error.h"

namespace kvr {

Error::Error(std::string message) { messages_.push_back(std::move(message)); }

Error::Error(OsError os_error) : os_error_(std::move(os_error)) {}

Error&& Error::context(std::string message) && {
  context(std::move(message));
  return std::move(*this);
}

Error& Error::context(std::string message) & {
  messages_.insert(messages_.begin(), std::move(message));
  return *this;
}

std::string Error::to_string() const {
  std::string out;
  for (const std::string& message : messages_) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  if (os_error_) {
    // The separator only follows an earlier message, so an OS error alone prints as "Access is
    // denied. (os error 5)".
    if (!out.empty()) out += ": ";
    out += os_error_->text;
    out += " (os error ";
    out += std::to_string(os_error_->code);
    out += ')';
  }
  return out;
}

}  // namespace kvr
