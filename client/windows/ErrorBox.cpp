// ErrorBox.cpp: one modal error box at a time.
#include "ErrorBox.h"

#include <QMessageBox>

namespace zorim {

void MessageBoxDisplay::Show(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("ZORIM"), text, QMessageBox::Ok);
  box_ = &box;
  box.exec();
  box_ = nullptr;
}

void MessageBoxDisplay::Update(const QString& text) {
  if (box_) box_->setText(text);
}

}  // namespace zorim
