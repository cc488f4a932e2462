// Test support: an environment variable of the test process set (or removed) for the life of an object.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kvr {

class ScopedVariable {
 public:
  // Sets `name` to `value`, or removes it when there is no value; the old value comes back with the object's end.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    put(value);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { put(old_); }

 private:
  void put(const std::optional<std::string>& value) const {
#ifdef _WIN32
    // An empty value removes the variable.
    ::_putenv_s(name_, value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kvr
