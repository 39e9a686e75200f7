// OperatorLog.h: the server's few words to its operator, on standard error.
#pragma once

#include <atomic>
#include <string_view>

namespace zorim {

// Writes "zorimserv: " and `what` as one line, in one write, from any thread.
void TellOperator(std::string_view what);

// One kind of warning that may come often: let through at most once a minute, from any
// thread.
class OncePerMinute {
 public:
  // Whether a warning at `nowSeconds` (a steady clock; by default now) may be told.
  bool Due();
  bool Due(long long nowSeconds);

 private:
  std::atomic<long long> last_{-1};
};

}  // namespace zorim
