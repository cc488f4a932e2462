// Reading values that the test writes itself under a key of its own in HKEY_CURRENT_USER.
#include "platform/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kvr {
namespace {

// Each test gets a fresh key under HKEY_CURRENT_USER, deleted with all its values afterwards; the
// random suffix keeps runs from sharing a key.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\KVR Mod Manager Tests " + std::to_wstring(std::random_device{}());
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
        ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }

  // Stores exactly `bytes` bytes of `data`, so that a test can leave out the terminating NUL.
  void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    // A failed ASSERT in a void helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  }
  void set_text(const wchar_t* name, DWORD type, std::wstring_view text) {
    set(name, type, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  }
  // A literal's units with its terminating NUL, as the system stores a REG_SZ value.
  template <size_t N>
  static std::wstring_view with_nul(const wchar_t (&text)[N]) {
    // N counts the literal's own NUL, so L"ab" gives 3 units; in the Multi case that NUL and the
    // embedded one give REG_MULTI_SZ its closing double NUL.
    return std::wstring_view(text, N);
  }

  // path_ holds only ASCII, a fixed prefix and decimal digits, so narrowing each unit with a cast
  // keeps it exact.
  std::string key_path() const {
    std::string narrow;
    for (wchar_t c : path_) narrow += static_cast<char>(c);
    return narrow;
  }

  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryTest, ReadsTextValuesOfEveryTextType) {
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xDC00), L'b', 0};
  // 3000 units are 6000 bytes, more than the reader's 2048-byte first buffer, so this value is
  // read a second time after ERROR_MORE_DATA.
  const std::wstring long_text(3000, L'x');
  ASSERT_NO_FATAL_FAILURE(set_text(L"SteamPath", REG_SZ, with_nul(L"c:/program files (x86)/steam")));
  ASSERT_NO_FATAL_FAILURE(set_text(L"Unterminated", REG_SZ, L"C:\\Steam"));
  ASSERT_NO_FATAL_FAILURE(set_text(L"Expand", REG_EXPAND_SZ, with_nul(L"%ProgramFiles%\\Steam")));
  ASSERT_NO_FATAL_FAILURE(set_text(L"Multi", REG_MULTI_SZ, with_nul(L"D:\\One\0E:\\Two\0")));
  ASSERT_NO_FATAL_FAILURE(set_text(L"Accents", REG_SZ, with_nul(L"C:\\Valh\u00F6ll \U0001F332")));
  // The array reaches the view through its pointer, so the view stops at the first 0 and the value
  // is stored as 3 units with no NUL.
  ASSERT_NO_FATAL_FAILURE(set_text(L"Unpaired", REG_SZ, unpaired));
  ASSERT_NO_FATAL_FAILURE(set_text(L"Long", REG_SZ, long_text));
  struct Case {
    const char* name;
    std::string expected;
  };
  // Expected results: the Multi NULs become newlines with trailing NULs dropped, and the lone low
  // surrogate 0xDC00 reads back as U+FFFD.
  const Case cases[] = {
      {"SteamPath", "c:/program files (x86)/steam"},
      {"Unterminated", "C:\\Steam"},
      {"Expand", "%ProgramFiles%\\Steam"},
      {"Multi", "D:\\One\nE:\\Two"},
      {"Accents", "C:\\Valh\xC3\xB6ll \xF0\x9F\x8C\xB2"},
      {"Unpaired",
       "a\xEF\xBF\xBD"
       "b"},
      {"Long", std::string(3000, 'x')},
  };
  Result<std::unique_ptr<RegistryKey>> key =
      make_registry()->open_key(RegistryRoot::kCurrentUser, RegistryView::kDefault, key_path());
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  for (const Case& c : cases) {
    Result<std::optional<std::string>> text = (*key)->read_text(c.name);
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().to_string();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST_F(RegistryTest, MissingValueIsNothingAndOtherTypesFail) {
  const DWORD number = 1;
  ASSERT_NO_FATAL_FAILURE(set(L"Number", REG_DWORD, &number, sizeof number));
  // The 64-bit view is used on a current-user key here so that this view is opened at least once.
  Result<std::unique_ptr<RegistryKey>> key =
      make_registry()->open_key(RegistryRoot::kCurrentUser, RegistryView::k64Bit, key_path());
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  Result<std::optional<std::string>> missing = (*key)->read_text("InstallPath");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  Result<std::optional<std::string>> number_text = (*key)->read_text("Number");
  ASSERT_FALSE(number_text.has_value());
  // REG_DWORD is type 4, and any type that is not a text type fails with its number.
  EXPECT_EQ(number_text.error().to_string(), "registry value has type 4");
}

// Opens the same machine key in each of the three views and reads a text value from it.
TEST(RegistryViews, EveryViewOfTheMachineKeyOpens) {
  for (RegistryView view : {RegistryView::kDefault, RegistryView::k32Bit, RegistryView::k64Bit}) {
    Result<std::unique_ptr<RegistryKey>> key =
        make_registry()->open_key(RegistryRoot::kLocalMachine, view, "Software\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    Result<std::optional<std::string>> name = (*key)->read_text("ProductName");
    EXPECT_TRUE(name.has_value()) << name.error().to_string();
  }
}

}  // namespace
}  // namespace kvr
