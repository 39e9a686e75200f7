// ErrorBox.h: errors shown in the standard error message box, titled with the program's name.
#pragma once

#include "ErrorHook.h"

class QMessageBox;

namespace zorim {

class MessageBoxDisplay : public ErrorDisplay {
 public:
  void Show(const QString& text) override;
  void Update(const QString& text) override;

 private:
  QMessageBox* box_ = nullptr;  // the box on show
};

}  // namespace zorim
