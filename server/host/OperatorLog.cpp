// OperatorLog.cpp: one line per write, so that lines of several threads never mix.
#include "OperatorLog.h"

#include <unistd.h>

#include <chrono>
#include <string>

namespace zorim {

void TellOperator(std::string_view what) {
  std::string line = "zorimserv: ";
  line.append(what);
  line.push_back('\n');
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

bool OncePerMinute::Due() {
  return Due(std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count());
}

bool OncePerMinute::Due(long long nowSeconds) {
  long long before = last_.load();
  if (before >= 0 && nowSeconds - before < 60) return false;
  return last_.compare_exchange_strong(before, nowSeconds);
}

}  // namespace zorim
