// OperatorLog.cpp: one line per write, so that lines of several threads never mix.
#include "OperatorLog.h"

#include <unistd.h>

#include <string>

namespace zorim {

void TellOperator(std::string_view what) {
  std::string line = "zorimserv: ";
  line.append(what);
  line.push_back('\n');
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zorim
