// StoreError.h: the I/O failure every room-store operation raises.
#pragma once

#include <stdexcept>
#include <string>

namespace zorim {

// Names the file and what went wrong with it; `Code()` is the system's error number when a
// system call failed, else 0.
class StoreError : public std::runtime_error {
 public:
  StoreError(const std::string& path, const std::string& what, int code = 0)
      : std::runtime_error(path + ": " + what), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace zorim
