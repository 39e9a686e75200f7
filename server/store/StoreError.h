// StoreError.h: the I/O failure every room-store operation raises.
#pragma once

#include <stdexcept>
#include <string>

namespace zorim {

// Names the file and what went wrong with it.
class StoreError : public std::runtime_error {
 public:
  StoreError(const std::string& path, const std::string& what)
      : std::runtime_error(path + ": " + what) {}
};

}  // namespace zorim
