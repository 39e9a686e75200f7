// RecordingDisplay.h: an error display for tests that records what it would have shown.
#pragma once

#include <QStringList>

#include "ErrorHook.h"

namespace zorim {

class NoDisplay : public ErrorDisplay {
 public:
  void Show(const QString& text) override { shown.append(text); }
  void Update(const QString&) override {}
  QStringList shown;
};

}  // namespace zorim
