// OperatorLog.h: the server's few words to its operator, on standard error.
#pragma once

#include <string_view>

namespace zorim {

// Writes "zorimserv: " and `what` as one line, in one write, from any thread.
void TellOperator(std::string_view what);

}  // namespace zorim
