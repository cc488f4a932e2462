// The servers of tls_test_server.py, started and stopped for a test suite, on every system.
#include "network/testing/tls_test_helper.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

namespace kvr {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void TlsTestServers::start(const std::string& script, const std::filesystem::path& parent) {
  folder_ = parent / ("run-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(folder_);
  process_ = start_tls_test_server(script, folder_.generic_string(), why_);
  if (!process_) return;
  // Making the keys takes a few seconds; a bound keeps a broken script from hanging the run.
  for (int i = 0; i < 1200 && !std::filesystem::exists(folder_ / "ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::istringstream ports(read_file(folder_ / "ready"));
  ports >> good_port >> wrong_name_port >> kept_port >> redirect_port >> tls13_only_port;
  root = read_file(folder_ / "root.pem");
  other_root = read_file(folder_ / "other-root.pem");
}

void TlsTestServers::stop() {
  if (folder_.empty()) return;
  std::ofstream(folder_ / "stop").put('\n');
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace kvr
