// FileCopies.h: what keeps copies of files in memory and must hear when they change.
#pragma once

#include <string_view>

namespace zorim {

class FileCopies {
 public:
  virtual ~FileCopies() = default;
  // The file of that name may have changed on disk: its copy is stale.
  virtual void Forget(std::string_view fileName) = 0;
  // Any file may have changed.
  virtual void ForgetAll() = 0;
};

}  // namespace zorim
