// Test support: a program that only waits until it is ended, copied under the name valheim.exe by the tests of the
// running-game check.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
