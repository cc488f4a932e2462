// Test support: a program that only waits until it is ended, copied under the name valheim.exe by the tests of the
// running-game check. Given any argument it ends at once instead, and stays listed as a zombie until the test that
// started it collects it.
#include <chrono>
#include <thread>

int main(int argc, char**) {
  if (argc > 1) return 0;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
