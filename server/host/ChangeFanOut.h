// ChangeFanOut.h: hands each change the directory watch reports to the poll cache and to
// whoever else must hear of it (the I/O loops' held polls), but for the writer's own changes,
// which both hear of from the writer.
#pragma once

#include <functional>
#include <string_view>

#include "FileCopies.h"
#include "OwnChanges.h"

namespace zorim {

class ChangeFanOut : public FileCopies {
 public:
  // `changed` gets the file's name, or an empty name when any file may have changed.
  ChangeFanOut(FileCopies& cache, OwnChanges& own,
               std::function<void(std::string_view name)> changed)
      : cache_(cache), own_(own), changed_(std::move(changed)) {}

  void Forget(std::string_view fileName) override {
    if (own_.Own(fileName)) return;
    cache_.Forget(fileName);
    changed_(fileName);
  }
  void ForgetAll() override {
    cache_.ForgetAll();
    changed_({});
  }

 private:
  FileCopies& cache_;
  OwnChanges& own_;
  std::function<void(std::string_view)> changed_;
};

}  // namespace zorim
